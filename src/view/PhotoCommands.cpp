// The photo commands of the view: the one-click edits, Undo, Information, Crop For Print and the
// red-eye repairs.
#include "core/CommandTable.h"
#include "core/PhotoGeometry.h"
#include "document/CLumoraDoc.h"
#include "imaging/MagickOps.h"
#include "imaging/PhotoEffects.h"
#include "imaging/PrintCrop.h"
#include "view/CLumoraView.h"

#include <QApplication>

#include <cstdio>

namespace lumora {
namespace {

using InPlace = bool (*)(Image*, std::string&);
using Replacing = ImagePtr (*)(const Image*, std::string&);

// Every one-click edit: its library call, its shape, and whether the frame refits after it.
struct PhotoCommand {
    CommandId id;
    // Each row of the table sets one of inPlace and replacing and leaves the other null;
    // RunPhotoCommand relies on this, as it tests inPlace alone and otherwise calls replacing
    // unchecked.
    InPlace inPlace;
    Replacing replacing;
    // True for the two rotations: a quarter turn makes a 3000 by 2000 photo 2000 by 3000, so the
    // old window shape no longer suits it.
    bool refit;
};

// The colour space is a template argument because a plain function pointer can carry no captured
// value: each instantiation is a separate function with the InPlace signature.
template <ops::ColorSpace space>
bool Convert(Image* image, std::string& reason) {
    return ops::ConvertColorSpace(image, space, reason);
}

// The lambdas capture nothing, which is what lets them convert to the plain pointers of
// PhotoCommand; fixed amounts such as the angle or radius are therefore written inside them. A new
// edit needs just a row here, with its function in the column that matches how it works: changing
// the image given, or returning a new one.
const PhotoCommand kPhotoCommands[] = {
    {CommandId::RotateRight, nullptr, [](const Image* i, std::string& r) { return ops::Rotate(i, 90.0, r); },
     true},
    {CommandId::RotateLeft, nullptr, [](const Image* i, std::string& r) { return ops::Rotate(i, -90.0, r); },
     true},
    {CommandId::Sepia, [](Image* i, std::string& r) { return SepiaImage(i, r); }, nullptr, false},
    {CommandId::Negative, [](Image* i, std::string& r) { return ops::Negate(i, false, r); }, nullptr, false},
    {CommandId::Blur, nullptr, [](const Image* i, std::string& r) { return ops::MedianFilter(i, 1, r); },
     false},
    {CommandId::Emboss, nullptr, [](const Image* i, std::string& r) { return ops::Emboss(i, r); }, false},
    {CommandId::OilPaint, nullptr, [](const Image* i, std::string& r) { return ops::OilPaint(i, 2, r); },
     false},
    {CommandId::Swirl, nullptr, [](const Image* i, std::string& r) { return ops::Swirl(i, 10.0, r); }, false},
    {CommandId::Wave, nullptr, [](const Image* i, std::string& r) { return ops::Wave(i, 2.0, 100.0, r); },
     false},
    {CommandId::EdgeDetect, nullptr, [](const Image* i, std::string& r) { return ops::Edge(i, 1.0, r); },
     false},
    {CommandId::Contrast, [](Image* i, std::string& r) { return ops::Contrast(i, true, r); }, nullptr, false},
    {CommandId::Equalize, [](Image* i, std::string& r) { return ops::Equalize(i, r); }, nullptr, false},
    {CommandId::Normalize, [](Image* i, std::string& r) { return ops::Normalize(i, r); }, nullptr, false},
    {CommandId::Sharpen, nullptr, [](const Image* i, std::string& r) { return ops::Sharpen(i, 1.2, r); },
     false},
    {CommandId::NoiseReduction, nullptr,
     [](const Image* i, std::string& r) { return ops::ReduceNoise(i, r); }, false},
    {CommandId::Flip, nullptr, [](const Image* i, std::string& r) { return ops::Flip(i, r); }, false},
    {CommandId::Flop, nullptr, [](const Image* i, std::string& r) { return ops::Flop(i, r); }, false},
    {CommandId::RgbToGray, Convert<ops::ColorSpace::Gray>, nullptr, false},
    {CommandId::RgbToXyz, Convert<ops::ColorSpace::XYZ>, nullptr, false},
    {CommandId::RgbToYcc, Convert<ops::ColorSpace::YCC>, nullptr, false},
    {CommandId::RgbToYiq, Convert<ops::ColorSpace::YIQ>, nullptr, false},
    {CommandId::RgbToYuv, Convert<ops::ColorSpace::YUV>, nullptr, false},
    {CommandId::RgbToCmyk, Convert<ops::ColorSpace::CMYK>, nullptr, false},
    {CommandId::AddBorder, nullptr,
     [](const Image* i, std::string& r) {
         return ops::Border(i, RectangleInfo{45, 45, 45, 45}, r);
     },
     false},
};

// An edit of a large photo takes seconds: show that the program is at work meanwhile.
class BusyCursor {
public:
    // Qt keeps override cursors on a stack, so each set must be matched by one restore. Tying the
    // pair to a scope keeps them balanced on every return path.
    BusyCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~BusyCursor() { QApplication::restoreOverrideCursor(); }
    // A copy would restore the cursor a second time and pop an override that belongs to someone
    // else.
    BusyCursor(const BusyCursor&) = delete;
    BusyCursor& operator=(const BusyCursor&) = delete;
};

// Returns a pointer into the constant table, so it stays valid and is not to be freed, or null
// when the id is not a one-click edit.
const PhotoCommand* FindPhotoCommand(CommandId id) {
    for (const PhotoCommand& c : kPhotoCommands)
        if (c.id == id)
            return &c;
    return nullptr;
}

// The caller takes a negative result as "not a red-eye command", so the mode constants must stay
// at zero or above.
int ModeOfRedEyeCommand(CommandId id) {
    switch (id) {
    case CommandId::RedEyeBlack:
        return kRedEyeBlack;
    case CommandId::RedEyeBlue:
        return kRedEyeBlue;
    case CommandId::RedEyeBrown:
        return kRedEyeBrown;
    case CommandId::RedEyeGreen:
        return kRedEyeGreen;
    default:
        return -1;
    }
}

} // namespace

// With execute false nothing is run and the result just tells whether the id belongs here. It is
// true even without a photo, because the handlers check for that themselves.
bool CLumoraView::OnPhotoCommand(CommandId id, bool execute) {
    if (const PhotoCommand* c = FindPhotoCommand(id)) {
        if (execute)
            RunPhotoCommand(c->inPlace, c->replacing, c->refit);
        return true;
    }
    if (const int mode = ModeOfRedEyeCommand(id); mode >= 0) {
        if (execute)
            OnRedEye(mode);
        return true;
    }
    switch (id) {
    case CommandId::EditUndo:
        if (execute)
            OnEditUndo();
        return true;
    case CommandId::Information:
        if (execute)
            OnInformation();
        return true;
    case CommandId::CropForPrint:
        if (execute)
            OnCropForPrint();
        return true;
    case CommandId::NextPhoto:
    case CommandId::PreviousPhoto:
        if (execute)
            OnBrowse(id == CommandId::NextPhoto);
        return true;
    default:
        return false;
    }
}

void CLumoraView::RunPhotoCommand(bool (*inPlace)(Image*, std::string&),
                                  ImagePtr (*replacing)(const Image*, std::string&), bool refit) {
    if (!HasPhoto())
        return;
    // The boxes are in client coordinates of the photo as now shown, so they go before the edit
    // can change the picture or the window's shape.
    ClearSelections();
    BusyCursor busy;
    const bool done = inPlace ? m_pDoc->EditInPlace(inPlace) : m_pDoc->EditReplacing(replacing);
    // A failed edit leaves the proportions alone, so the refit is skipped; the repaint below
    // happens either way.
    if (done && refit)
        OnInitialUpdate();
    update();
}

void CLumoraView::OnEditUndo() {
    if (!HasPhoto())
        return;
    ClearSelections();
    BusyCursor busy;
    // What is being undone is not known here, and it may have been a rotation, so each successful
    // restore refits the window.
    if (m_pDoc->RestoreBaseline())
        OnInitialUpdate();
    update();
}

void CLumoraView::OnInformation() {
    ClearSelections();
    // The header points into the bitmap's own memory and must not be freed. Null stands for both
    // no photo and no header, and one message serves the two.
    const BITMAPINFOHEADER* header = HasPhoto() ? FreeImage_GetInfoHeader(m_pDoc->m_pBitmap.get()) : nullptr;
    if (!header) {
        Show("Load a Photo First!", "Error!", MessageSink::Icon::None);
        return;
    }
    char text[1000];
    // The header fields differ in width, so each is cast to long to match its %ld.
    std::snprintf(text, sizeof text, "Width: %ld\nHeight: %ld\nBits Per Pixel: %ld\n",
                  static_cast<long>(header->biWidth), static_cast<long>(header->biHeight),
                  static_cast<long>(header->biBitCount));
    Show(text, "Photo Information", MessageSink::Icon::None);
}

void CLumoraView::OnCropForPrint() {
    if (!HasPhoto())
        return;
    // The crop box is this command's input, so just the other box is cleared.
    ClearRedEyeBox();
    const int cw = width(), ch = height();
    const Rect box = m_pDoc->m_selection.rcCrop;
    if (!InsideClient(box, cw, ch)) {
        Show("Please readjust the size", "Cropping Box Out of Window!", MessageSink::Icon::None);
        return;
    }
    static constexpr std::string_view kNothingToCrop =
        "Please specify a cropping area by left button dragging!\nUse Ctrl + left/right button to "
        "increase/decrease the size of cropping box;\nDouble click to cancel the cropping box.";
    if (box.IsEmpty()) {
        Show(kNothingToCrop, "Nothing to crop!", MessageSink::Icon::None);
        return;
    }
    // The working image is read below without a null check, so this must succeed first.
    if (!m_pDoc->PrepareImages()) {
        Tell("The photo cannot be edited.\n\n" + m_pDoc->LastPrepareProblem());
        return;
    }
    const Image* image = m_pDoc->m_pImage.get();
    const CropPlan plan = PlanCropForPrint(box, cw, ch, static_cast<std::int32_t>(image->columns),
                                           static_cast<std::int32_t>(image->rows), IsPortrait());
    // A box a few pixels across over an enlarged photo covers no whole image pixel.
    if (plan.W <= 0 || plan.H <= 0 || plan.CW <= 0 || plan.CH <= 0) {
        Show(kNothingToCrop, "Nothing to crop!", MessageSink::Icon::None);
        return;
    }
    // Set after the last early message, so those boxes appear under the normal cursor.
    BusyCursor busy;
    // The plan is captured by reference, so the edit has to finish before this call returns.
    const bool done = m_pDoc->EditReplacing([&plan](const Image* i, std::string& reason) {
        return CropForPrint(i, plan.x0, plan.y0, plan.W, plan.H, plan.portrait, reason);
    });
    // After a failure the crop box is not cleared here, so the user can adjust it and try again.
    if (!done)
        return;
    OnInitialUpdate();
    update();
    ClearSelections();
}

void CLumoraView::OnRedEye(int mode) {
    if (!HasPhoto())
        return;
    ClearCropBox();
    const int cw = width(), ch = height();
    // ClearCropBox has just reloaded the view's copy from the document and left the red-eye box in
    // it, so this reads the stored box.
    const Rect box = m_selection.rcRedEye;
    if (!InsideClient(box, cw, ch)) {
        Show("BIG redeye?", "Redeye reduction box out of Window!", MessageSink::Icon::None);
        return;
    }
    if (box.IsEmpty()) {
        Show("Please specify a redeye region\nby right button dragging the mouse!", "No redeye to process!",
             MessageSink::Icon::None);
        return;
    }
    if (!m_pDoc->PrepareImages()) {
        Tell("The photo cannot be edited.\n\n" + m_pDoc->LastPrepareProblem());
        return;
    }
    const Image* image = m_pDoc->m_pImage.get();
    // The box is in client pixels and the repair works in image pixels, so both sizes are needed
    // to convert it.
    const RedEyeCircle c = MapRedEyeBox(box, cw, ch, static_cast<std::int32_t>(image->columns),
                                        static_cast<std::int32_t>(image->rows));
    m_pDoc->EditInPlace([c, mode](Image* i, std::string& reason) {
        return ReduceRedEyeImage(i, c.cx, c.cy, c.radius, mode, reason);
    });
    // The repair works in place and keeps the photo's size, so a repaint is enough.
    update();
}

void CLumoraView::OnBrowse(bool forward) {
    if (!HasPhoto())
        return;
    // The boxes belong to the photo being left; they are gone even when no other photo can be
    // opened.
    ClearSelections();
    BusyCursor busy;
    std::string problem;
    switch (m_pDoc->Browse(forward, &problem)) {
    case CLumoraDoc::BrowseResult::Shown:
        // The new photo may have other proportions, so the window is fitted again before the
        // repaint.
        OnInitialUpdate();
        update();
        break;
    case CLumoraDoc::BrowseResult::NoneReadable:
        // The photo on screen stays: nothing else could be read.
        Tell("None of the other photos of this folder can be opened.\n\n" + problem);
        break;
    case CLumoraDoc::BrowseResult::NoPhoto:
    case CLumoraDoc::BrowseResult::EmptyList:
        break;
    }
}

void CLumoraView::Tell(const std::string& text) {
    Show(text, kAppName, MessageSink::Icon::Warning);
}

void CLumoraView::Show(std::string_view text, std::string_view caption, MessageSink::Icon icon) {
    if (m_pMessages)
        m_pMessages->ShowMessage(text, caption, icon);
}

} // namespace lumora
