#pragma once
#include "core/CommandIds.h"
#include "core/PictureChange.h"
#include "core/SelectionState.h"
#include "core/Turn.h"
#include "document/DocumentListener.h"
#include "document/EditRunner.h"
#include "document/FolderBrowser.h"
#include "document/SourceFile.h"
#include "document/WorkingImageSource.h"
#include "imaging/HandlesFwd.h"
#include "imaging/JpegEncoding.h"
#include "imaging/Result.h"
#include "imaging/RowRange.h"
#include "reading/FileIdentity.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lumora {

class MessageSink;
class ReadAhead;
struct PrefetchedPhoto;
struct PhotoEdit;

class CLumoraDoc;

// The one photo document: the photo as display bitmap, working image and
// baseline image, the folder list it was opened from, and the selection boxes.
// Only the document writes the photo's three copies; it counts every change in
// Revision(), on which the views key what they derive from the photo.
class CLumoraDoc : public CommandTarget {
public:
    CLumoraDoc();
    ~CLumoraDoc() override;
    CLumoraDoc(const CLumoraDoc&) = delete;
    CLumoraDoc& operator=(const CLumoraDoc&) = delete;

    // The document handles no command itself.
    bool OnCommand(CommandId id, bool execute) override;

    // Message boxes go here; with none set they are dropped.
    void SetMessageSink(MessageSink* sink) { m_pSink = sink; }

    // Unloads the display bitmap, then destroys the working and baseline images.
    void ReleasePhoto();
    // File New: only the path and title change; the photo stays.
    bool OnNewDocument();
    // Opens a photo from an absolute path. The file is decoded first: only a photo that decoded
    // replaces the one on screen, and the folder list becomes that of the photo's own folder.
    // False, with the user told why and nothing changed but the trace file, when the file cannot
    // be read or is no photo; `problem`, when given, then says which.
    bool OnOpenDocument(const std::string& fullPath, Problem* problem = nullptr);

    // The image preparation at the end of every draw: with a photo present and
    // no baseline, reads the working image if missing (from the display bitmap
    // when MagickCore cannot read the file) and takes the baseline as a clone.
    // True when both images exist afterwards; otherwise `problem`, when given, says why.
    bool PrepareImages(Problem* problem = nullptr);
    // An edit runs beside the interface: until it ends, the images and the display bitmap's
    // pixels are the edit's.
    bool Editing() const { return m_edits.Editing(); }
    // The working image, prepared, for a command that must measure it before it edits; null,
    // with the user told why, when there is none.
    const Image* ImageToEdit();
    // Copies the working image into the display bitmap, top row into the last
    // stored row. The bitmap is replaced by a new 24-bit one when its width,
    // height or depth differs; otherwise its handle stays.
    bool Synchronize();
    // The same for the rows an edit changed; the bitmap must already be 24 bits of the image's size.
    bool Synchronize(RowRange rows);

    // With a view that draws an edit straight from the working image (a reduction, made from either),
    // an edit leaves the display bitmap's pixels behind (its size, profile and metadata are the
    // photo's): the screen shows the edit one copy sooner, and the view calls CatchUpBitmap once it
    // has painted. `drawsFromImage` says, as an edit starts, whether the view would draw so now; a
    // view that draws the bitmap's own pixels (an enlargement) gets them at once. Save and the next
    // edit catch up themselves; anything else that reads the bitmap's pixels must too.
    void SetBitmapMayLag(std::function<bool()> drawsFromImage) { m_bitmapMayLag = std::move(drawsFromImage); }
    bool BitmapBehind() const { return m_bitmapPixels == BitmapPixels::Behind; }
    // While the user looks: the working image takes pixels of its own, apart from Undo's
    // baseline (a clone shares them until written), so that the first edit after an open or an
    // Undo does not pay for that copy, and a block for an edit's copy is made ready. False when
    // there is nothing to do now.
    bool OwnWorkingPixels();
    // Brings the display bitmap's pixels up to the working image; the revision stays, since the
    // photo shown does not change. False only when the copy failed.
    bool CatchUpBitmap();

    // The two edit shapes. Both prepare the images first when needed (an edit is refused
    // while no baseline for Undo exists), and on success synchronise the display bitmap;
    // the caller repaints. A failure is reported through the message sink.
    using InPlaceOp = std::function<bool(Image*, Problem&)>;
    using ReplacingOp = std::function<ImagePtr(const Image*, Problem&)>;
    // An in-place edit that changes only some rows says which: only those are copied back.
    bool EditInPlace(const InPlaceOp& op, RowRange changed = {});
    // The previous working image is released only once the new one exists; a
    // null result changes nothing.
    bool EditReplacing(const ReplacingOp& op);
    // A one-click edit of the Photo menu, in its shape.
    bool ApplyEdit(const PhotoEdit& edit);
    // Undo: the working image becomes a copy of the baseline again.
    bool RestoreBaseline();

    // Next and Previous Photo: reads the folder entry at m_nNext (m_nPrevious) through MagickCore
    // into a new working image and 24-bit display bitmap. An entry that can no longer be read is
    // skipped in the direction of travel, at most once round the list; the photo on screen goes
    // only once another one has been read; when none can be, the user is told which failed last.
    // Kept: another photo could be read, but the user chose to keep the edited one.
    // Superseded: the read was dropped (DropRead), the user has gone on further.
    enum class BrowseResult { Shown, NoPhoto, EmptyList, NoneReadable, Kept, Superseded };
    BrowseResult Browse(bool forward);
    // The same, `steps` entries on (back, when negative): the photos passed are not read, and an
    // entry that cannot be read is skipped in the direction of travel.
    BrowseResult BrowseBy(std::int32_t steps);
    // Drops the read that a browse or the preparation of the photo on screen waits for: the user
    // has gone on to another photo. That wait ends at once (within milliseconds, also while the
    // answer is copied); the browse returns Superseded. False when no such read is waited for.
    bool DropRead();
    // Starts reading the photo the user will probably want next, the neighbour in the direction
    // of the last browse (after an open, the next one), while the user looks at this one: Browse
    // then shows it at once, unless the file has changed since; then it is read again.
    void ReadNeighbourAhead();
    // The path of the photo being read ahead, if any (for tests).
    std::string NeighbourReadAhead() const;
    // Whether that read is in (for tests).
    bool NeighbourReadAheadIsIn() const;

    // Writes the photo: the format from the chosen name's extension, ".jpg" added to a name
    // without one. A JPEG read from a JPEG file, with nothing but quarter turns and mirrors since
    // (or nothing at all), is that file's compressed data turned without loss (a copy when nothing
    // needs changing); any other JPEG or BMP is the display bitmap encoded, a JPEG at the quality
    // and chroma subsampling of the JPEG the photo was read from (quality 90 otherwise). PNG and
    // TIFF are written from the working image, at its depth, with its alpha. JPEG, PNG and TIFF
    // keep the photo file's Exif, XMP, IPTC and colour profile, made true to the saved pixels
    // (orientation, size, thumbnail). The pixels are left as they were; a failure is reported
    // through the message sink.
    bool SavePhoto(const std::string& chosenName, const std::string& fullPath);

    // The photo has edits that are not in a file: changed since it was read or last saved. Undo
    // back to the photo as read counts as unedited (unless a save came between).
    bool IsModified() const { return m_nEditState != m_nSavedState; }
    // What is asked before edits are dropped: true to go on (they were saved, or the user lets
    // them go), false to keep them. With none set, edits are dropped as before.
    void SetSaveModifiedHook(std::function<bool()> hook) { m_saveModified = std::move(hook); }
    // Called where the photo on screen is about to be replaced or the program to end: true when
    // that may go on, asking first only when the photo is modified.
    bool SaveModified();

    // Counts the changes of the photo on screen: every open, browse, edit and Undo gives a
    // new number. What a view keeps from the display bitmap is valid for one revision.
    std::uint64_t Revision() const { return m_nRevision; }
    // The revision the photo now follows from, sample for sample, in the same display bitmap (the
    // last change was a Negative, Flip or Flop made on it), and how; `of` is 0 when it is no such
    // thing. A view may change the picture it had the same way, and read no pixel.
    struct DerivedPicture {
        std::uint64_t of = 0;
        PictureChange how = PictureChange::None;
    };
    DerivedPicture DerivedFrom() const { return m_derived; }

    // Who hears of the document's changes; a listener removes itself before it goes.
    void AddListener(DocumentListener* listener);
    void RemoveListener(DocumentListener* listener);
    // A first look at a large photo while it opens: `size` gives the longest side the screen can show
    // it at (none: no first look); the quick decode is kept in m_pPreview, with the full photo's
    // size, until the open ends, and the listeners hear when it comes and when it goes.
    void SetFirstLookSize(std::function<unsigned()> size) { m_firstLookSize = std::move(size); }

    // The framework's path and title, kept here for convenience.
    const std::string& GetPathName() const { return m_strPathName; }
    void SetPathName(const std::string& path) { m_strPathName = path; }
    const std::string& GetTitle() const { return m_strTitle; }
    void SetTitle(const std::string& title) { m_strTitle = title; }

    static constexpr const char* kTraceFile = "test.data";

    // The photo's copies, for everyone to read: only the document replaces them. The display
    // bitmap (drawn, printed, saved), the working image (edited), Undo's baseline, and while a
    // photo opens, its first look with the full photo's size.
    FIBITMAP* Bitmap() const { return m_pBitmap.get(); }
    const Image* WorkingImage() const { return m_pImage.get(); }
    const Image* Baseline() const { return m_pBaseline.get(); }
    FIBITMAP* Preview() const { return m_pPreview.get(); }
    std::uint32_t PreviewWidth() const { return m_nPreviewWidth; }
    std::uint32_t PreviewHeight() const { return m_nPreviewHeight; }
    // Where the photo on screen was read from, and how its JPEG was encoded.
    const ImageReadInfo& ImageInfo() const { return m_source.Info(); }
    const JpegEncoding& SourceEncoding() const { return m_source.Encoding(); }
    // The selection boxes, as the view last stored them.
    const SelectionState& Selection() const { return m_selection; }
    void SetSelection(const SelectionState& selection) { m_selection = selection; }
    // The folder list of the last open, and where browsing is in it.
    const std::array<std::string, kMaxFolderFiles>& FolderFiles() const { return m_folder.FolderFiles(); }
    std::int32_t FileCount() const { return m_folder.FileCount(); }
    std::int32_t Current() const { return m_folder.Current(); }
    std::int32_t Next() const { return m_folder.Next(); }
    std::int32_t Previous() const { return m_folder.Previous(); }

private:
    BitmapPtr m_pBitmap;
    ImagePtr m_pImage;
    ImagePtr m_pBaseline;
    BitmapPtr m_pPreview;
    std::uint32_t m_nPreviewWidth = 0, m_nPreviewHeight = 0;
    SelectionState m_selection;
    FolderBrowser m_folder;
    SourceFile m_source;

    void Changed();
    void FirstLookChanged();
    // The working image has changed: a state no other has had, and no longer the file's pixels
    // turned (until ApplyEdit says it is).
    void Edited() {
        m_nEditState = ++m_nEditsMade;
        m_source.Edited();
    }
    // The one way out to the user: every failure of the document is a Problem told through here.
    void Report(const Problem& problem) const noexcept;
    // A photo with a working image and a baseline; says why not otherwise.
    bool ReadyToEdit();
    // Runs a change of the working image once the photo is ready to edit; reports its problem.
    template <typename Change>
    bool Edit(Change change);
    // An image's pixels for the display bitmap: copied into it when the sizes agree, else into
    // a new bitmap. Changes no member, so that it may run beside the interface.
    struct ShownCopy {
        BitmapPtr fresh;      // the new display bitmap, if one was made
        bool touched = false; // some pixels were written
        bool copied = false;  // all of them
        bool behind = false;  // none of them, on purpose: left for CatchUpBitmap
    };
    ShownCopy CopyForDisplay(const Image* image, RowRange changed) const;
    // The same, but with the pixels left for CatchUpBitmap when the bitmap may lag: only a new
    // bitmap of the new shape is made.
    ShownCopy ShapeForDisplay(const Image* image, RowRange changed) const;
    // Puts a copy in place; false when it is not whole.
    bool Show(ShownCopy shown);
    // The same after an edit, saying so when the result cannot be shown.
    void ShowEdit(ShownCopy shown);
    // Browsing has shown folder entry k: where the photo came from, and the neighbours.
    void ShowEntry(std::int32_t k, const std::string& path, const JpegEncoding& jpeg, bool forward);
    // Runs `work`; an exception (out of memory) becomes a reported Problem and `failed`.
    template <typename Work>
    auto Safely(const std::string& doing, Work work, decltype(work()) failed) noexcept -> decltype(work());

    MessageSink* m_pSink = nullptr;
    // Where the working image of the photo on screen comes from, and the read getting it.
    WorkingImageSource m_imageSource;
    // The read a browse or a preparation waits for now, and whether the user dropped it.
    struct WaitedRead {
        ReadAhead* read = nullptr;
        bool dropped = false;
    };
    WaitedRead m_waited;
    Result<PrefetchedPhoto> TakeRead(ReadAhead& read);
    std::function<unsigned()> m_firstLookSize;
    std::vector<DocumentListener*> m_listeners;
    std::string m_strPathName;
    std::string m_strTitle;
    std::uint64_t m_nRevision = 0;
    DerivedPicture m_derived;
    // Which state the working image is in (0: as read) and which one is in a file.
    std::uint64_t m_nEditState = 0, m_nSavedState = 0, m_nEditsMade = 0;
    std::function<bool()> m_saveModified;
    // With a view that draws an edit from the working image, the display bitmap's pixels may be left
    // behind the edit (asked as each edit starts), and are until CatchUpBitmap.
    std::function<bool()> m_bitmapMayLag;
    bool m_bLagThisEdit = false;
    enum class BitmapPixels { InStep, Behind };
    BitmapPixels m_bitmapPixels = BitmapPixels::InStep;
    // Where edits run, beside the interface; last member, so it ends before the images go.
    EditRunner m_edits;
};

// Follows the first looks of a document for as long as it lives: `changed` when one comes and when
// it goes, at `size` pixels on its longest side (for code with no view: tests, benchmarks).
class FirstLookWatch final : public DocumentListener {
public:
    FirstLookWatch(CLumoraDoc& doc, unsigned size, std::function<void()> changed);
    ~FirstLookWatch();
    FirstLookWatch(const FirstLookWatch&) = delete;
    FirstLookWatch& operator=(const FirstLookWatch&) = delete;

private:
    void FirstLookChanged() override { m_changed(); }
    CLumoraDoc& m_doc;
    std::function<void()> m_changed;
};

} // namespace lumora
