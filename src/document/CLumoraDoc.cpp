#include "document/CLumoraDoc.h"

#include "colour/BitmapProfile.h"
#include "core/CommandTable.h"
#include "core/FileDescriptor.h"
#include "core/MessageSink.h"
#include "core/Text.h"
#include "document/FolderList.h"
#include "document/PhotoMessages.h"
#include "document/SaveJob.h"
#include "imaging/Bitmaps.h"
#include "imaging/EditProgress.h"
#include "imaging/ExceptionScope.h"
#include "imaging/FileSignatures.h"
#include "imaging/MagickOps.h"
#include "imaging/PhotoEdits.h"
#include "imaging/PhotoFile.h"
#include "imaging/PhotoMetadata.h"
#include "imaging/PhotoSaver.h"
#include "imaging/PixelMemory.h"
#include "reading/PhotoReader.h"
#include "reading/ReadAhead.h"
#include "reading/ReadWaiter.h"

#include <cerrno>
#include <fcntl.h>
#include <future>
#include <new>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace lumora {
namespace {

// The trace file is rewritten on every open, but never through a symbolic link, never into a
// pipe or device, never into a file that has other names too, and never into another user's file
// (one left in a shared folder would receive the photo's path). Made anew, it is the user's alone.
void WriteTraceFile(const std::string& path) {
    constexpr int kFlags = O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    UniqueFd file(open(CLumoraDoc::kTraceFile, kFlags | O_CREAT | O_EXCL, 0600));
    if (!file && errno == EEXIST)
        file.Reset(open(CLumoraDoc::kTraceFile, kFlags));
    if (!file)
        return;
    struct stat info {};
    if (fstat(file.Get(), &info) == 0 && S_ISREG(info.st_mode) && info.st_nlink == 1 && info.st_uid == geteuid() &&
        ftruncate(file.Get(), 0) == 0) {
        const std::string line = path + "\n";
        WriteAll(file.Get(), line.data(), line.size(), 0);
    }
}

} // namespace

CLumoraDoc::CLumoraDoc() = default;

CLumoraDoc::~CLumoraDoc() {
    ReleasePhoto();
    m_edits.WaitForReleased();
}

bool CLumoraDoc::OnCommand(CommandId, bool) {
    return false;
}

void CLumoraDoc::Report(const Problem& problem) const noexcept {
    if (problem.kind == ProblemKind::Cancelled)
        return; // the user stopped it: nothing to tell
    try {
        if (m_pSink)
            m_pSink->ShowMessage(ProblemMessage(problem), kAppName, MessageSink::Icon::Warning);
    } catch (...) {
        // Out of memory even for the message: nothing more can be done.
    }
}

template <typename Work>
auto CLumoraDoc::Safely(const std::string& doing, Work work, decltype(work()) failed) noexcept
    -> decltype(work()) {
    Problem why;
    try {
        return work();
    } catch (const std::bad_alloc&) {
        why.kind = ProblemKind::OutOfMemory;
    } catch (const std::exception& e) {
        why.kind = ProblemKind::Unexpected;
        why.detail = e.what();
    }
    why.doing = doing;
    Report(why);
    return failed;
}

void CLumoraDoc::ReleasePhoto() {
    m_nEditState = m_nSavedState = 0;
    m_source.Forget();
    m_imageSource.Forget();
    m_bitmapPixels = BitmapPixels::InStep;
    // A large photo's memory takes tens of milliseconds to give back: that is done on the edit
    // thread, out of the way of the photo that takes its place (the bitmap first, as ever).
    auto dispose = [bitmap = std::move(m_pBitmap), image = std::move(m_pImage),
                    baseline = std::move(m_pBaseline)]() mutable {
        bitmap.reset();
        image.reset();
        baseline.reset();
    };
    m_edits.Release(std::move(dispose));
    Changed();
}

bool CLumoraDoc::SaveModified() {
    if (!IsModified() || !m_pBitmap || !m_saveModified)
        return true;
    return m_saveModified();
}

void CLumoraDoc::AddListener(DocumentListener* listener) {
    m_listeners.push_back(listener);
}

void CLumoraDoc::RemoveListener(DocumentListener* listener) {
    std::erase(m_listeners, listener);
}

FirstLookWatch::FirstLookWatch(CLumoraDoc& doc, unsigned size, std::function<void()> changed)
    : m_doc(doc), m_changed(std::move(changed)) {
    m_doc.SetFirstLookSize([size] { return size; });
    m_doc.AddListener(this);
}

FirstLookWatch::~FirstLookWatch() {
    m_doc.RemoveListener(this);
    m_doc.SetFirstLookSize({});
}

void CLumoraDoc::Changed() {
    ++m_nRevision;
    m_derived = {};
    for (DocumentListener* listener : m_listeners)
        listener->PhotoChanged();
}

void CLumoraDoc::FirstLookChanged() {
    for (DocumentListener* listener : m_listeners)
        listener->FirstLookChanged();
}

bool CLumoraDoc::OnNewDocument() {
    m_strPathName.clear();
    m_strTitle = "Untitled";
    return true;
}

bool CLumoraDoc::OnOpenDocument(const std::string& fullPath, Problem* problem) {
    Problem unused;
    Problem& why = problem ? *problem : unused;
    why = Problem{};
    if (ReadInProgress())
        return false; // one read at a time; the user cannot ask for a second meanwhile
    return Safely(
        "to open " + fullPath,
        [&] {
            // The file must be a regular file that opens for reading; a pipe or device never blocks.
            FilePtr file = OpenPhotoFile(fullPath, why);
            if (!file) {
                Report(why);
                return false;
            }
            WriteTraceFile(fullPath);

            // The working image is read beside the display bitmap, on the other core; it is kept
            // only if both reads saw the same file.
            FileIdentity opened;
            IdentityOf(fileno(file.get()), opened);
            // HEIF, AVIF, JPEG XL and camera raw: the working image is the display bitmap's pixels,
            // which the reader decodes whole; a second decode beside it would only halve the cores.
            std::uint8_t head[64] = {};
            const ssize_t got = pread(fileno(file.get()), head, sizeof head, 0);
            const bool newFormat = got > 0 && (IsHeifSignature(head, std::size_t(got)) ||
                                               IsJxlSignature(head, std::size_t(got)) ||
                                               LooksLikeCameraRaw(fullPath, head, std::size_t(got)));
            // A colour JPEG's display bitmap is decoded as MagickCore would decode it: the working
            // image is then made of it. When the reader says it was not (grey, CMYK, turned by its
            // Exif, damaged), the working image is read: from the moment the first look tells,
            // or else once the photo is in.
            const bool jpeg = got > 0 && IsJpegSignature(head, std::size_t(got));
            auto imageAhead = newFormat || jpeg ? nullptr : std::make_unique<ReadAhead>(fullPath, false);
            // A large JPEG is first shown from a smaller decode while the full one runs.
            FirstLook look;
            if (m_firstLookSize) {
                look.size = m_firstLookSize();
                look.shown = [this, jpeg, &imageAhead, &fullPath](DecodedPhoto& preview) {
                    if (jpeg && !preview.asWorkingImage && !imageAhead)
                        imageAhead = std::make_unique<ReadAhead>(fullPath, false);
                    m_pPreview = std::move(preview.bitmap);
                    m_nPreviewWidth = std::uint32_t(preview.width);
                    m_nPreviewHeight = std::uint32_t(preview.height);
                    Changed();
                    FirstLookChanged();
                };
            }
            DecodeResult decoded = ReadDisplayBitmap(std::move(file), fullPath, look.size ? &look : nullptr);
            // Unsaved edits are asked about over the edited photo itself.
            const bool ask = decoded.ok() && IsModified() && m_saveModified;
            if (m_pPreview) {
                m_pPreview.reset();
                Changed();
                if (!decoded.ok() || ask)
                    FirstLookChanged(); // back to the photo that stays
            }
            if (!decoded.ok()) {
                // The photo on screen stays, with its edits.
                why = decoded.problem();
                Report(why);
                return false;
            }
            // Only now that the new photo is known to be readable: the edits may be kept instead.
            if (ask && !SaveModified()) {
                why = Problem{};
                why.kind = ProblemKind::Cancelled;
                return false;
            }
            m_folder.ListFolderOf(fullPath);
            ReleasePhoto();
            // A raw the file's name did not tell: MagickCore would read it as the TIFF it also is.
            const bool ownDecoder = newFormat || decoded->format == FIF_RAW;
            const bool fromBitmap = ownDecoder || decoded->asWorkingImage;
            if (jpeg && !fromBitmap && !imageAhead)
                imageAhead = std::make_unique<ReadAhead>(fullPath, false);
            if (!imageAhead || imageAhead->Identity() != opened || fromBitmap)
                imageAhead.reset();
            m_imageSource.Opened(fromBitmap ? WorkingImageSource::Way::FromBitmap : WorkingImageSource::Way::ReadFile,
                                 std::move(imageAhead));
            m_pBitmap = std::move(decoded->bitmap);
            // FreeImage does not read the newer formats' metadata: the save asks the file itself.
            m_source.Read(fullPath, decoded->jpeg, &opened, HasMetadata(m_pBitmap.get()) || ownDecoder);
            return true;
        },
        false);
}

bool CLumoraDoc::PrepareImages(Problem* problem) {
    if (!m_pBitmap || m_edits.Editing())
        return false;
    if (m_pBaseline)
        return m_pImage != nullptr;
    if (ReadInProgress())
        return false; // a paint during a read: the next paint prepares
    Problem unused;
    Problem& why = problem ? *problem : unused;
    if (m_imageSource.way() == WorkingImageSource::Way::NotEditable) {
        why = m_imageSource.Why();
        return false;
    }
    return Safely(
        "to read the photo for editing",
        [&] {
            if (!m_pImage) {
                const std::uint64_t revision = m_nRevision;
                bool sameFile = true;
                std::unique_ptr<ReadAhead> ahead = m_imageSource.TakeRead(m_source.Path(), sameFile);
                // The last photo's memory is given back before this one's working image takes its own.
                m_edits.WaitForReleased();
                ImagePtr read;
                if (m_imageSource.way() == WorkingImageSource::Way::ReadFile) {
                    if (!ahead || ahead->Path() != m_source.Path())
                        ahead = std::make_unique<ReadAhead>(m_source.Path(), false, true, ReadPriority::Now);
                    Result<PrefetchedPhoto> taken = TakeRead(*ahead);
                    if (taken.problem().kind == ProblemKind::Cancelled) {
                        why = taken.problem();
                        return false;
                    }
                    if (taken.ok())
                        read = std::move(taken->image);
                }
                if (m_nRevision != revision || m_pImage) // the photo changed while it was read
                    return PrepareImages(problem);
                if (read) {
                    m_pImage = std::move(read);
                    // Replaced on disk since the photo on screen was read: show what is edited.
                    if (!sameFile)
                        Synchronize();
                } else {
                    // MagickCore cannot read what FreeImage decoded: edit what is shown.
                    m_pImage = ImageFromBitmap(m_pBitmap.get(), why);
                    if (!m_pImage) {
                        // Said once, as soon as the photo is on screen; an edit asked for later is
                        // refused with the same words.
                        m_imageSource.NotEditable(why);
                        Report(why);
                        return false;
                    }
                }
            }
            m_pBaseline = ops::Clone(m_pImage.get(), why);
            return m_pBaseline != nullptr;
        },
        false);
}

const Image* CLumoraDoc::ImageToEdit() {
    return ReadyToEdit() ? m_pImage.get() : nullptr;
}

bool CLumoraDoc::Synchronize() {
    return Synchronize(RowRange{});
}

namespace {

// A 24-bit bitmap of the image's size, which a copy of the image can go into as it is.
bool HoldsCopyOf(FIBITMAP* bitmap, const Image* image) {
    return FreeImage_GetWidth(bitmap) == image->columns && FreeImage_GetHeight(bitmap) == image->rows &&
           FreeImage_GetBPP(bitmap) == 24 && FreeImage_GetImageType(bitmap) == FIT_BITMAP;
}

} // namespace

CLumoraDoc::ShownCopy CLumoraDoc::CopyForDisplay(const Image* image, RowRange changed) const {
    ShownCopy shown;
    FIBITMAP* target = m_pBitmap.get();
    if (!HoldsCopyOf(target, image)) {
        // The old bitmap goes only once the new one exists.
        shown.fresh = AllocateBitmap24(unsigned(image->columns), unsigned(image->rows));
        if (!shown.fresh)
            return shown;
        target = shown.fresh.get();
        changed = RowRange{}; // a new bitmap: every row
    }
    if (m_bitmapPixels == BitmapPixels::Behind)
        changed = RowRange{}; // the rows no edit touched this time are owed too
    shown.touched = true;
    shown.copied = CopyImageIntoBitmap(image, target, changed);
    return shown;
}

CLumoraDoc::ShownCopy CLumoraDoc::ShapeForDisplay(const Image* image, RowRange changed) const {
    // A few rows (a red eye) are copied at once: it costs less than drawing from the image.
    if (!m_bLagThisEdit || (changed.count < image->rows && m_bitmapPixels == BitmapPixels::InStep))
        return CopyForDisplay(image, changed);
    ShownCopy shown;
    if (!HoldsCopyOf(m_pBitmap.get(), image)) {
        shown.fresh = AllocateBitmap24(unsigned(image->columns), unsigned(image->rows));
        if (!shown.fresh)
            return shown;
    }
    shown.touched = true;
    shown.copied = true;
    shown.behind = true;
    return shown;
}

bool CLumoraDoc::OwnWorkingPixels() {
    if (!m_pImage || !m_pBaseline || m_edits.Editing() || ReadInProgress())
        return false;
    // Asking for the pixels to write gives the image a cache of its own; nothing is written.
    // On the edit thread: MagickCore's copy then uses the edits' OpenMP team, whose threads the
    // next edit finds awake, where another team's would still be spinning beside it.
    const PixelPacket* pixels = m_edits.RunThere([image = m_pImage.get()] {
        ExceptionScope error;
        return GetAuthenticPixels(image, 0, 0, 1, 1, error.get());
    });
    // The next edit on a copy (Sepia, Equalize, a turn) finds its memory backed already, where
    // fresh memory would cost it more than the edit itself.
    if (pixels)
        KeepPixelMemoryReadyLike(pixels);
    return pixels != nullptr;
}

bool CLumoraDoc::CatchUpBitmap() {
    if (m_bitmapPixels == BitmapPixels::InStep || !m_pImage || !m_pBitmap)
        return true;
    if (m_edits.Editing())
        return false; // the edit's own end leaves it behind again
    m_bitmapPixels = BitmapPixels::InStep;
    if (CopyImageIntoBitmap(m_pImage.get(), m_pBitmap.get(), RowRange{}))
        return true;
    // The shape is the image's, so only memory can fail the copy.
    Changed();
    return false;
}

bool CLumoraDoc::Show(ShownCopy shown) {
    if (shown.behind)
        m_bitmapPixels = BitmapPixels::Behind;
    else if (shown.copied)
        m_bitmapPixels = BitmapPixels::InStep;
    if (shown.fresh) {
        // The photo's colour profile and metadata stay with it through an edit that makes a new
        // bitmap (a turn, a crop): its colours on screen must not jump.
        if (FIBITMAP* old = m_pBitmap.get()) {
            FreeImage_CloneMetadata(shown.fresh.get(), old);
            AttachProfile(shown.fresh.get(), ProfileOf(old));
            DropUnfitProfile(shown.fresh.get());
        }
        m_pBitmap = std::move(shown.fresh);
    }
    // Counted also when the copy stopped part-way: the bitmap has changed all the same.
    if (shown.touched)
        Changed();
    return shown.copied;
}

bool CLumoraDoc::Synchronize(RowRange changed) {
    if (!m_pBitmap || !m_pImage)
        return false;
    return Show(CopyForDisplay(m_pImage.get(), changed));
}

bool CLumoraDoc::ReadyToEdit() {
    if (!m_pBitmap)
        return false;
    // Without a baseline the edit could never be undone.
    Problem why;
    if (!PrepareImages(&why) || !m_pImage || !m_pBaseline) {
        Report(why);
        return false;
    }
    return true;
}

void CLumoraDoc::ShowEdit(ShownCopy shown) {
    if (!Show(std::move(shown))) {
        Problem why = Failure(ProblemKind::OutOfMemory, {});
        why.doing = "to show the changed photo";
        Report(why);
    }
}

template <typename Change>
bool CLumoraDoc::Edit(Change change) {
    return Safely(
        "for this change",
        [&] {
            if (!ReadyToEdit())
                return false;
            Problem why;
            // Asked here, on the interface thread: the edit thread reads the answer.
            m_bLagThisEdit = m_bitmapMayLag && m_bitmapMayLag();
            // Over also when the change throws (out of memory), so the screen comes back.
            bool done = false;
            {
                EditRunner::Scope editing(m_edits);
                done = change(why);
            }
            if (done)
                return true;
            Report(why);
            return false;
        },
        false);
}

// The edit and the copy to the display bitmap run on one thread: the copy right after the
// edit, on the thread whose caches hold the image, costs half what it costs elsewhere. The
// interface paints from its own picture meanwhile (Editing()) and puts the result in place after.
bool CLumoraDoc::EditInPlace(const InPlaceOp& op, RowRange changed) {
    return Edit([&](Problem& why) {
        struct Outcome {
            bool done = false;
            ShownCopy shown;
        };
        // No progress to show for one quick pass, and MagickCore's report of each row (a message
        // formatted, a global lock taken) would cost a third of it.
        EditProgress progress(nullptr, false);
        Outcome outcome = m_edits.RunBeside(progress, [&] {
            Outcome o;
            o.done = op(m_pImage.get(), why);
            // Show whatever the image holds now, also after a failure part-way.
            o.shown = ShapeForDisplay(m_pImage.get(), changed);
            return o;
        });
        Edited(); // also a failure part-way may have changed it
        ShowEdit(std::move(outcome.shown));
        return outcome.done;
    });
}

bool CLumoraDoc::EditReplacing(const ReplacingOp& op) {
    return Edit([&](Problem& why) {
        struct Outcome {
            ImagePtr result;
            ShownCopy shown;
            bool stopped = false;
        };
        Outcome outcome;
        {
            EditProgress progress(m_pImage.get(), true);
            outcome = m_edits.RunBeside(progress, [&] {
                Outcome o;
                o.result = op(m_pImage.get(), why);
                EditProgress::Release(o.result.get());
                // Stopped by the user: the photo stays as it was, even if the edit got to its
                // end. Past this point the edit is kept.
                o.stopped = progress.Stopped();
                if (o.result && !o.stopped)
                    o.shown = ShapeForDisplay(o.result.get(), {});
                else
                    o.result.reset();
                return o;
            });
        }
        if (outcome.stopped) {
            why = Problem{};
            why.kind = ProblemKind::Cancelled;
            return false;
        }
        if (!outcome.result)
            return false;
        m_pImage = std::move(outcome.result);
        Edited();
        ShowEdit(std::move(outcome.shown));
        return true;
    });
}

bool CLumoraDoc::ApplyEdit(const PhotoEdit& edit) {
    const std::optional<Turn> before = m_source.TurnSinceRead();
    const std::uint64_t revision = m_nRevision;
    const FIBITMAP* shown = m_pBitmap.get();
    bool done = false;
    if (edit.replacing) {
        done = EditReplacing(edit.replacing);
        if (done && edit.turns)
            m_source.Turned(before, edit.turn);
    } else if (edit.quick) {
        done = EditInPlace(edit.inPlace);
    } else {
        // On a copy: stopped or failed part-way, the photo is still the one before.
        done = EditReplacing([&edit](const Image* image, Problem& why) {
            ImagePtr copy = ops::CopyWithOwnPixels(image, why);
            if (!copy)
                return ImagePtr{};
            EditProgress::Follow(copy.get(), image); // the copy reports, and stops, as the image would
            return edit.inPlace(copy.get(), why) ? std::move(copy) : ImagePtr{};
        });
    }
    // Whole, and shown in the bitmap the last picture was made of.
    if (done && edit.picture != PictureChange::None && m_nRevision == revision + 1 && m_pBitmap.get() == shown)
        m_derived = {revision, edit.picture};
    return done;
}

bool CLumoraDoc::RestoreBaseline() {
    // A replacing edit whose result is a copy of the baseline: the photo as read again.
    if (!EditReplacing([this](const Image*, Problem& why) { return ops::Clone(m_pBaseline.get(), why); }))
        return false;
    m_nEditState = 0;
    m_source.BackToBaseline();
    return true;
}

CLumoraDoc::BrowseResult CLumoraDoc::Browse(bool forward) {
    return BrowseBy(forward ? 1 : -1);
}

Result<PrefetchedPhoto> CLumoraDoc::TakeRead(ReadAhead& read) {
    m_waited = WaitedRead{&read, false};
    Result<PrefetchedPhoto> result = read.Take();
    m_waited.read = nullptr;
    return result;
}

bool CLumoraDoc::DropRead() {
    if (!m_waited.read)
        return false;
    m_waited.read->Cancel();
    m_waited.dropped = true;
    return true;
}

CLumoraDoc::BrowseResult CLumoraDoc::BrowseBy(std::int32_t steps) {
    if (!m_pBitmap)
        return BrowseResult::NoPhoto;
    if (m_folder.FileCount() <= 0)
        return BrowseResult::EmptyList; // no entry is valid: read none
    if (ReadInProgress() || steps == 0)
        return BrowseResult::NoneReadable;
    const bool forward = steps > 0;
    return Safely(
        "to show the next photo",
        [&] {
            const std::int32_t count = m_folder.FileCount();
            std::int32_t k = m_folder.EntryAt(steps);
            Problem last;
            std::unique_ptr<ReadAhead> ahead = m_folder.TakeReadAhead();
            for (std::int32_t tries = 0; tries < count; ++tries) {
                if (k < 0 || k >= count)
                    k = 0;
                const std::string& path = m_folder.FolderFiles()[std::size_t(k)];
                // Read ahead, and still the file that was read: what a read now would give. Else
                // a read now, of the same shape: the display bitmap is shown once it is in, the
                // working image is read after the paint.
                std::unique_ptr<ReadAhead> read;
                if (ahead && ahead->StillTheFileAt(path)) {
                    read = std::move(ahead);
                } else if (const Problem* known = m_folder.KnownUnreadable(path)) {
                    last = *known; // the file's failure is known without reading it
                } else {
                    ahead.reset();
                    read = std::make_unique<ReadAhead>(path, true, true, ReadPriority::Now);
                }
                if (read) {
                    Result<PrefetchedPhoto> early = TakeRead(*read);
                    if (early.problem().kind == ProblemKind::Cancelled)
                        // The photo on screen stays, unasked: the user stopped, or went on further.
                        return m_waited.dropped ? BrowseResult::Superseded : BrowseResult::NoneReadable;
                    if (early.ok()) {
                        if (!SaveModified())
                            return BrowseResult::Kept;
                        ReleasePhoto();
                        m_pBitmap = std::move(early->bitmap);
                        m_imageSource.Browsed(std::move(read)); // its working image is read after the paint
                        ShowEntry(k, path, early->jpeg, forward);
                        return BrowseResult::Shown;
                    }
                    last = early.problem();
                    m_folder.RememberUnreadable(path, early.problem());
                }
                k = m_folder.Step(k, forward);
                // Back at the entry on screen: reloading it would drop its edits without a word. (After
                // an open of a file outside the list, entry m_nCurrent is some other photo: go on to it.)
                if (k == m_folder.Current() && m_folder.FolderFiles()[std::size_t(k)] == m_source.Path())
                    break;
            }
            // The photo on screen stays: nothing else could be read.
            Report(NoOtherPhotoReadable(last));
            return BrowseResult::NoneReadable;
        },
        BrowseResult::NoneReadable);
}

void CLumoraDoc::ShowEntry(std::int32_t k, const std::string& path, const JpegEncoding& jpeg, bool forward) {
    m_source.Read(path, jpeg);
    m_folder.Shown(k, forward);
}

void CLumoraDoc::ReadNeighbourAhead() {
    if (!m_pBitmap || m_edits.Editing() || ReadInProgress())
        return;
    Safely(
        "to read the next photo ahead",
        [&] {
            m_folder.ReadNeighbourAhead(m_source.Path());
            return true;
        },
        false);
}

std::string CLumoraDoc::NeighbourReadAhead() const {
    return m_folder.NeighbourReadAhead();
}

bool CLumoraDoc::NeighbourReadAheadIsIn() const {
    return m_folder.NeighbourReadAheadIsIn();
}

namespace {

// By its first bytes: only a JPEG file can be turned without loss.
bool LooksLikeJpeg(const std::string& path) {
    Problem unused;
    FilePtr file = OpenPhotoFile(path, unused);
    std::uint8_t magic[3] = {};
    return file && std::fread(magic, 1, sizeof magic, file.get()) == sizeof magic &&
           IsJpegSignature(magic, sizeof magic);
}

} // namespace

bool CLumoraDoc::SavePhoto(const std::string& chosenName, const std::string& fullPath) {
    if (!m_pBitmap)
        return false;
    return Safely(
        "to save the photo",
        [&] {
            SaveInputs in;
            in.chosenName = chosenName;
            in.fullPath = fullPath;
            in.sourcePath = m_source.Path();
            in.turnSinceRead = m_source.TurnSinceRead();
            in.sourceUnchanged = m_source.Unchanged();
            in.sourceLooksLikeJpeg = MayTurnLosslessly(in) && LooksLikeJpeg(m_source.Path());
            in.sourceMayHoldMetadata = m_source.MayHoldMetadata();
            PhotoToSave photo;
            photo.width = FreeImage_GetWidth(m_pBitmap.get());
            photo.height = FreeImage_GetHeight(m_pBitmap.get());
            photo.pixels = [this]() -> Result<PixelsToSave> {
                if (!CatchUpBitmap())
                    return Failure(ProblemKind::OutOfMemory, "There is not enough memory to save the photo.");
                // The working image holds what the display bitmap may not: 16 bits a channel, alpha.
                return PixelsToSave{m_pBitmap.get(), m_edits.Editing() ? nullptr : m_pImage.get(),
                                    JpegSaveFlags(m_source.Encoding())};
            };
            const SavePlan plan = PlanSave(in);
            Result<SaveOutcome> saved = SaveJob(plan, m_source, std::move(photo)).Run();
            if (!saved.ok()) {
                Report(saved.problem());
                return false;
            }
            m_nSavedState = m_nEditState;
            if (saved->metadataLost) {
                Problem note = Failure(ProblemKind::MetadataLost, "Lumora could not carry it over from the photo file.");
                note.path = plan.path;
                Report(note);
            }
            if (saved->overSource) {
                // The file now holds the photo as it is; Undo's baseline is no longer in it.
                m_source.SavedOver();
            }
            return true;
        },
        false);
}

} // namespace lumora
