#include "document/CLumoraDoc.h"

#include "core/CommandTable.h"
#include "core/MessageSink.h"
#include "core/Text.h"
#include "document/FolderList.h"
#include "document/PhotoMessages.h"
#include "imaging/Bitmaps.h"
#include "imaging/ExceptionScope.h"
#include "imaging/MagickOps.h"
#include "imaging/PhotoEdits.h"
#include "imaging/PhotoFile.h"
#include "imaging/PhotoMetadata.h"
#include "imaging/PhotoSaver.h"
#include "reading/PhotoReader.h"
#include "reading/ReadAhead.h"

#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace lumora {
namespace {

// The trace file is rewritten on every open, but never through a symbolic link, never into a
// pipe or device, and never into a file that has other names too.
void WriteTraceFile(const std::string& path) {
    const int fd = open(CLumoraDoc::kTraceFile,
                        O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd < 0)
        return;
    struct stat info {};
    if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_nlink == 1 && ftruncate(fd, 0) == 0) {
        const std::string line = path + "\n";
        for (std::size_t done = 0; done < line.size();) {
            const ssize_t n = write(fd, line.data() + done, line.size() - done);
            if (n <= 0)
                break;
            done += std::size_t(n);
        }
    }
    close(fd);
}

} // namespace

CLumoraDoc::CLumoraDoc() = default;

CLumoraDoc::~CLumoraDoc() {
    ReleasePhoto();
}

bool CLumoraDoc::OnCommand(CommandId, bool) {
    return false;
}

void CLumoraDoc::Warn(const std::string& text) const noexcept {
    try {
        if (m_pSink)
            m_pSink->ShowMessage(text, kAppName, MessageSink::Icon::Warning);
    } catch (...) {
        // Out of memory even for the message: nothing more can be done.
    }
}

void CLumoraDoc::Report(const Problem& problem) const noexcept {
    if (problem.kind == ProblemKind::Cancelled)
        return; // the user stopped it: nothing to tell
    try {
        Warn(ProblemMessage(problem));
    } catch (...) {
        // Out of memory even for the message.
    }
}

template <typename Work>
auto CLumoraDoc::Safely(const std::string& doing, Work work, decltype(work()) failed) noexcept
    -> decltype(work()) {
    try {
        return work();
    } catch (const std::bad_alloc&) {
        Warn("There is not enough memory " + doing + ".");
    } catch (const std::exception& e) {
        Warn("Lumora failed " + doing + ": " + e.what());
    }
    return failed;
}

void CLumoraDoc::ReleasePhoto() {
    m_pImageAhead.reset();
    m_pShownAhead.reset();
    m_pBitmap.reset();
    m_pImage.reset();
    m_pBaseline.reset();
    Changed();
}

void CLumoraDoc::SetPreviewHook(std::function<unsigned()> size, std::function<void()> changed) {
    m_previewSize = std::move(size);
    m_previewChanged = std::move(changed);
}

bool CLumoraDoc::OnNewDocument() {
    m_strPathName.clear();
    m_strTitle = "Untitled";
    return true;
}

void CLumoraDoc::ListFolderOf(const std::string& fullPath) {
    // Built aside first: a failure part-way must not leave half a list.
    const std::string folder = FolderOf(fullPath);
    std::vector<std::string> names = ListJpegNames(folder);
    if (names.size() > kMaxFolderFiles)
        names.resize(kMaxFolderFiles);
    for (std::string& name : names)
        name = JoinPath(folder, name);
    m_nCurrent = 0;
    m_nFileCount = std::int32_t(names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (names[i] == fullPath)
            m_nCurrent = std::int32_t(i);
        m_strFolderFiles[i] = std::move(names[i]);
    }
    m_nNext = NextIndex(m_nCurrent, m_nFileCount);
    m_nPrevious = PreviousIndex(m_nCurrent, m_nFileCount);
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
            auto imageAhead = std::make_unique<ReadAhead>(fullPath, false);
            // A large JPEG is first shown from a smaller decode while the full one runs.
            FirstLook look;
            if (m_previewSize && m_previewChanged) {
                look.size = m_previewSize();
                look.shown = [this](DecodeResult& preview) {
                    m_pPreview = std::move(preview.bitmap);
                    m_nPreviewWidth = std::uint32_t(preview.width);
                    m_nPreviewHeight = std::uint32_t(preview.height);
                    Changed();
                    m_previewChanged();
                };
            }
            DecodeResult decoded = ReadDisplayBitmap(std::move(file), fullPath, look.size ? &look : nullptr);
            if (m_pPreview) {
                m_pPreview.reset();
                Changed();
                if (!decoded.bitmap)
                    m_previewChanged(); // back to the photo that stays
            }
            if (!decoded.bitmap) {
                // The photo on screen stays, with its edits.
                why = decoded;
                Report(why);
                return false;
            }
            ListFolderOf(fullPath);
            ReleasePhoto();
            m_pNeighbourAhead.reset(); // another folder, or another place in it
            m_bForward = true;
            if (imageAhead->Identity() == opened)
                m_pImageAhead = std::move(imageAhead);
            m_pBitmap = std::move(decoded.bitmap);
            m_sourceEncoding = decoded.jpeg;
            m_imageInfo = ImageReadInfo{fullPath};
            return true;
        },
        false);
}

bool CLumoraDoc::PrepareImages(Problem* problem) {
    if (!m_pBitmap)
        return false;
    if (m_pBaseline)
        return m_pImage != nullptr;
    if (ReadInProgress())
        return false; // a paint during a read: the next paint prepares
    Problem unused;
    Problem& why = problem ? *problem : unused;
    return Safely(
        "to read the photo for editing",
        [&] {
            if (!m_pImage) {
                const std::uint64_t revision = m_nRevision;
                // After Next from a photo read ahead: its working image is read now, once the
                // photo is on screen, from the file it was read from.
                bool sameFile = true;
                if (!m_pImageAhead && m_pShownAhead && m_pShownAhead->Path() == m_imageInfo.filename) {
                    m_pImageAhead = std::make_unique<ReadAhead>(m_imageInfo.filename, false, true);
                    sameFile = m_pImageAhead->Identity() == m_pShownAhead->Identity();
                }
                m_pShownAhead.reset();
                std::unique_ptr<ReadAhead> ahead = std::move(m_pImageAhead);
                ReadImageResult read = ahead && ahead->Path() == m_imageInfo.filename
                                           ? ReadImageResult(ahead->Take())
                                           : ReadWorkingImageOf(m_imageInfo.filename);
                if (read.kind == ProblemKind::Cancelled) {
                    why = read;
                    return false;
                }
                if (m_nRevision != revision || m_pImage) // the photo changed while it was read
                    return PrepareImages(problem);
                if (read.image) {
                    m_pImage = std::move(read.image);
                    // Replaced on disk since the photo on screen was read: show what is edited.
                    if (!sameFile)
                        Synchronize();
                } else {
                    // MagickCore cannot read what FreeImage decoded: edit what is shown.
                    m_pImage = ImageFromBitmap(m_pBitmap.get(), why);
                    if (!m_pImage)
                        return false;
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

bool CLumoraDoc::Synchronize(RowRange changed) {
    if (!m_pBitmap || !m_pImage)
        return false;
    const std::size_t columns = m_pImage->columns, rows = m_pImage->rows;
    if (FreeImage_GetWidth(m_pBitmap.get()) != columns || FreeImage_GetHeight(m_pBitmap.get()) != rows ||
        FreeImage_GetBPP(m_pBitmap.get()) != 24 || FreeImage_GetImageType(m_pBitmap.get()) != FIT_BITMAP) {
        // The old bitmap goes only once the new one exists.
        BitmapPtr fresh = AllocateBitmap24(unsigned(columns), unsigned(rows));
        if (!fresh)
            return false;
        m_pBitmap = std::move(fresh);
        changed = RowRange{}; // a new bitmap: every row
    }
    // Counted also when the copy stops part-way: the bitmap has changed all the same.
    const bool copied = CopyImageIntoBitmap(m_pImage.get(), m_pBitmap.get(), changed);
    Changed();
    return copied;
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

void CLumoraDoc::ShowEdit(RowRange changed) {
    if (!Synchronize(changed))
        Warn("The changed photo could not be shown: there is not enough memory.");
}

template <typename Change>
bool CLumoraDoc::Edit(Change change) {
    return Safely(
        "for this change",
        [&] {
            if (!ReadyToEdit())
                return false;
            Problem why;
            if (change(why))
                return true;
            Report(why);
            return false;
        },
        false);
}

bool CLumoraDoc::EditInPlace(const InPlaceOp& op, RowRange changed) {
    return Edit([&](Problem& why) {
        const bool done = op(m_pImage.get(), why);
        // Show whatever the image holds now, also after a failure part-way.
        ShowEdit(changed);
        return done;
    });
}

bool CLumoraDoc::EditReplacing(const ReplacingOp& op) {
    return Edit([&](Problem& why) {
        ImagePtr result = op(m_pImage.get(), why);
        if (!result)
            return false;
        m_pImage = std::move(result);
        ShowEdit();
        return true;
    });
}

bool CLumoraDoc::ApplyEdit(const PhotoEdit& edit) {
    return edit.inPlace ? EditInPlace(edit.inPlace) : EditReplacing(edit.replacing);
}

bool CLumoraDoc::RestoreBaseline() {
    // A replacing edit whose result is a copy of the baseline.
    return EditReplacing([this](const Image*, Problem& why) { return ops::Clone(m_pBaseline.get(), why); });
}

CLumoraDoc::BrowseResult CLumoraDoc::Browse(bool forward) {
    if (!m_pBitmap)
        return BrowseResult::NoPhoto;
    if (m_nFileCount <= 0)
        return BrowseResult::EmptyList; // no entry is valid: read none
    if (ReadInProgress())
        return BrowseResult::NoneReadable;
    return Safely(
        "to show the next photo",
        [&] {
            std::int32_t k = forward ? m_nNext : m_nPrevious;
            Problem last;
            std::unique_ptr<ReadAhead> ahead = std::move(m_pNeighbourAhead);
            for (std::int32_t tries = 0; tries < m_nFileCount; ++tries) {
                if (k < 0 || k >= m_nFileCount)
                    k = 0;
                const std::string& path = m_strFolderFiles[std::size_t(k)];
                // Read ahead, and still the file that was read: what a read now would give. Its
                // display bitmap is shown at once; its working image follows.
                if (ahead && ahead->StillTheFileAt(path)) {
                    PrefetchedPhoto early = ahead->Take();
                    if (early.kind == ProblemKind::Cancelled)
                        return BrowseResult::NoneReadable; // the photo on screen stays, unasked
                    if (early.bitmap) {
                        ReleasePhoto();
                        m_pBitmap = std::move(early.bitmap);
                        m_pShownAhead = std::move(ahead); // its working image is read after the paint
                        ShowEntry(k, path, early.jpeg, forward);
                        return BrowseResult::Shown;
                    }
                }
                ahead.reset();
                ReadImageResult read = ReadWorkingImageOf(path);
                if (read.kind == ProblemKind::Cancelled)
                    return BrowseResult::NoneReadable; // the photo on screen stays, unasked
                BitmapPtr bitmap;
                if (read.image) {
                    bitmap = AllocateBitmap24(unsigned(read.image->columns), unsigned(read.image->rows));
                    if (!bitmap)
                        read.Fail(ProblemKind::OutOfMemory,
                                  "There is not enough memory for a photo of this size.");
                }
                if (bitmap) {
                    ReleasePhoto();
                    m_pImage = std::move(read.image);
                    m_pBitmap = std::move(bitmap);
                    Synchronize();
                    ShowEntry(k, path, read.jpeg, forward);
                    return BrowseResult::Shown;
                }
                last = read;
                k = forward ? NextIndex(k, m_nFileCount) : PreviousIndex(k, m_nFileCount);
                // Back at the entry on screen: reloading it would drop its edits without a word. (After
                // an open of a file outside the list, entry m_nCurrent is some other photo: go on to it.)
                if (k == m_nCurrent && m_strFolderFiles[std::size_t(k)] == m_imageInfo.filename)
                    break;
            }
            // The photo on screen stays: nothing else could be read.
            Warn("None of the other photos of this folder can be opened.\n\n" + ProblemMessage(last));
            return BrowseResult::NoneReadable;
        },
        BrowseResult::NoneReadable);
}

void CLumoraDoc::ShowEntry(std::int32_t k, const std::string& path, const JpegEncoding& jpeg, bool forward) {
    m_imageInfo = ImageReadInfo{path};
    m_sourceEncoding = jpeg;
    m_bForward = forward;
    m_nCurrent = k;
    m_nNext = NextIndex(m_nCurrent, m_nFileCount);
    m_nPrevious = PreviousIndex(m_nCurrent, m_nFileCount);
}

void CLumoraDoc::ReadNeighbourAhead() {
    if (!m_pBitmap || m_nFileCount < 2 || ReadInProgress())
        return;
    const std::int32_t k = m_bForward ? m_nNext : m_nPrevious;
    if (k < 0 || k >= m_nFileCount)
        return;
    const std::string& path = m_strFolderFiles[std::size_t(k)];
    if (path == m_imageInfo.filename || (m_pNeighbourAhead && m_pNeighbourAhead->Path() == path))
        return;
    Safely(
        "to read the next photo ahead",
        [&] {
            m_pNeighbourAhead.reset(); // one photo ahead at most
            m_pNeighbourAhead = std::make_unique<ReadAhead>(path, true);
            return true;
        },
        false);
}

std::string CLumoraDoc::NeighbourReadAhead() const {
    return m_pNeighbourAhead ? m_pNeighbourAhead->Path() : std::string();
}

bool CLumoraDoc::SavePhoto(const std::string& chosenName, const std::string& fullPath) {
    if (!m_pBitmap)
        return false;
    return Safely(
        "to save the photo",
        [&] {
            // A name typed without an extension is written as name.jpg.
            const std::string name = chosenName.empty() ? std::string(BaseName(fullPath)) : chosenName;
            const bool addExtension = WithDefaultExtension(name) != name;
            const FREE_IMAGE_FORMAT format = SaveFormatForName(addExtension ? name + ".jpg" : name);
            const std::string path = addExtension ? fullPath + ".jpg" : fullPath;
            // The pixels are upright and may have been edited: the file must not say otherwise.
            MatchMetadataToPixels(m_pBitmap.get());
            const int flags = format == FIF_JPEG ? JpegSaveFlags(m_sourceEncoding) : 0;
            Problem why;
            if (!SaveBitmap(m_pBitmap.get(), format, path, flags, why)) {
                Report(why);
                return false;
            }
            return true;
        },
        false);
}

} // namespace lumora
