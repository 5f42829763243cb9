/*
 * Holds the program's commands, menus, toolbar and shortcut keys as constant tables, tied together
 * by CommandId. The accessors hand out views of these arrays, not copies, so what they return
 * stays valid for the whole run. Menus form a tree whose popups point at other arrays, which is
 * why the innermost menus are defined first and the main menu last. The lookups at the end search
 * the command table from the top, or work out recent-file commands by arithmetic on their numbers.
 */
#include "core/CommandTable.h"

#include <algorithm>

namespace lumora {
namespace {

using K = MenuNode::Kind;
using C = CommandId;

constexpr MenuNode Item(std::string_view text, CommandId id, bool grayed = false) {
    return {K::Item, text, id, grayed, {}};
}
// The id here is zero, which is no CommandId, so code walking a menu must look at the kind before
// it uses the id. The same holds for a popup.
constexpr MenuNode Separator() {
    return {K::Separator, {}, {}, false, {}};
}
// Only a view of the children is kept: they must be an array that outlives the menu, defined above
// the one that uses it.
constexpr MenuNode Popup(std::string_view text, std::span<const MenuNode> children) {
    return {K::Popup, text, {}, false, children};
}

// Every CommandId has a row, even one with no texts such as FileNew, because CommandFromInt
// recognises only the numbers listed here. A new command without a row would be unknown to it and
// to FindCommand. Ids must not repeat, since both searches stop at the first match.
constexpr CommandInfo kCommands[] = {
    {C::FileOpen, "Open an existing document", "Open"},
    {C::FileSave, "Save the active document", "Save"},
    {C::FileSaveAs, "Save the active document with a new name", ""},
    {C::FilePrint, "Print the active document", "Print"},
    {C::FilePrintPreview, "Display full pages", ""},
    {C::FilePrintSetup, "Change the printer and printing options", ""},
    {C::FileMru1, "Open this document", ""},
    {C::FileMru2, "Open this document", ""},
    {C::FileMru3, "Open this document", ""},
    {C::FileMru4, "Open this document", ""},
    {C::AppExit, "Quit the application; prompts to save documents", ""},
    {C::CropForPrint,
     "Crop photo: 4:3-->3:2; left button dragging to specify a rectangle box; Ctrl + left/right "
     "button to increase/decrease the size of cropping box; double click to cancel.",
     "Crop photo"},
    {C::RedEyeBlack, "Redeye to black eye; right button dragging to specify the redeye region.",
     " Redeye removal"},
    {C::RedEyeBlue, "Redeye to blue eye; right button dragging to specify the redeye region.", ""},
    {C::RedEyeBrown, "Redeye to brown eye; right button dragging to specify the redeye region.", ""},
    {C::RedEyeGreen, "Redeye to green eye; right button dragging to specify the redeye region.", ""},
    {C::EditUndo, "Undo the last action", ""},
    {C::EditCut, "Cut the selection and put it on the Clipboard", "Cut"},
    {C::EditCopy, "Copy the selection and put it on the Clipboard", "Copy"},
    {C::EditPaste, "Insert Clipboard contents", "Paste"},
    {C::Information, "", ""},
    {C::RotateRight, "Rotate Clockwise", "Rotate Clockwise"},
    {C::RotateLeft, "Rotate Counterclockwise", "Rotate Counterclockwise"},
    {C::Sepia, "Transform photo to a sepia tone", ""},
    {C::Negative, "Transform photo to its complementary color", ""},
    {C::Blur, "", ""},
    {C::Emboss, "Emboss the photo", ""},
    {C::OilPaint, "Add oilpaint effects to the photo", ""},
    {C::Swirl, "Swirl the photo", ""},
    {C::Wave, "Wave the photo", ""},
    {C::EdgeDetect, "Find edges of the photo", ""},
    {C::Contrast, "Enhance the photo contrast", ""},
    {C::Equalize, "Perform histogram equalization to the photo", ""},
    {C::Normalize, "Transform photo to span the full range of colors", ""},
    {C::Sharpen, "Sharpen the photo", ""},
    {C::NoiseReduction, "Reduce noise in the photo", ""},
    {C::Flip, "Flip photo in the vertical direction", ""},
    {C::Flop, "Flop photo in the horizontal direction", ""},
    {C::RgbToGray, "RGB color to GRAY", ""},
    {C::RgbToXyz, "RGB to XYZ", ""},
    {C::RgbToYcc, "RGB to YCC", ""},
    {C::RgbToYiq, "RGB to YIQ", ""},
    {C::RgbToYuv, "RGB to YUV", ""},
    {C::RgbToCmyk, "RGB to CMYK", ""},
    {C::AddBorder, "Surround photo with a border ", ""},
    {C::AddFrame, "", ""},
    {C::AppAbout, "Display program information, version number and copyright", "About"},
    {C::PreviousPhoto, "Previous Photo", "Previous Photo"},
    {C::NextPhoto, "Next Photo", "Next Photo"},
    {C::FileNew, "", ""},
    {C::NextPane, "", ""},
    {C::PrevPane, "", ""},
    {C::ContextHelp, "", ""},
    {C::Help, "", ""},
    {C::HelpIndex, "", ""},
    {C::DefaultHelp, "", ""},
    {C::FilePrintDirect, "", ""},
};

// The text after the tab only shows the shortcut; the key itself is bound in kAccelerators, so a
// change to one needs the same change in the other. Of the recent-file commands only the first has
// an item here, and it starts grayed.
constexpr MenuNode kFileMenu[] = {
    Item("&Open...\tCtrl+O", C::FileOpen),
    Item("&Save\tCtrl+S", C::FileSave),
    Item("Save &As...", C::FileSaveAs),
    Separator(),
    Item("&Print...\tCtrl+P", C::FilePrint),
    Item("Print Pre&view", C::FilePrintPreview),
    Item("P&rint Setup...", C::FilePrintSetup),
    Separator(),
    Item("Recent File", C::FileMru1, true),
    Separator(),
    Item("E&xit", C::AppExit),
};

constexpr MenuNode kRedEyeMenu[] = {
    Item("Red eye-->Black eye", C::RedEyeBlack),
    Item("Red eye-->Blue eye", C::RedEyeBlue),
    Item("Red eye-->Brown eye", C::RedEyeBrown),
    Item("Red eye-->Green eye", C::RedEyeGreen),
};

constexpr MenuNode kEditMenu[] = {
    Item("Crop For Print", C::CropForPrint), Popup("Redeye Removal", kRedEyeMenu),
    Item("&Undo\tCtrl+Z", C::EditUndo),      Separator(),
    Item("Cu&t\tCtrl+X", C::EditCut),        Item("&Copy\tCtrl+C", C::EditCopy),
    Item("&Paste\tCtrl+V", C::EditPaste),
};

constexpr MenuNode kEffectsMenu[] = {
    Item("Sepia", C::Sepia),   Item("Negative", C::Negative),      Item("Blur", C::Blur),
    Item("Emboss", C::Emboss), Item("OilPaint", C::OilPaint),      Item("Swirl", C::Swirl),
    Item("Wave", C::Wave),     Item("Edge Detect", C::EdgeDetect),
};

constexpr MenuNode kEnhancementMenu[] = {
    Item("Contrast", C::Contrast),
    Item("Equalize", C::Equalize),
    Item("Normalize", C::Normalize),
    Item("Sharpen", C::Sharpen),
    Item("Noise Reduction", C::NoiseReduction),
};

constexpr MenuNode kTransformationMenu[] = {
    Item("Flip", C::Flip),
    Item("Flop", C::Flop),
};

constexpr MenuNode kColorSpaceMenu[] = {
    Item("RGB-->GRAY", C::RgbToGray), Item("RGB-->XYZ", C::RgbToXyz), Item("RGB-->YCC", C::RgbToYcc),
    Item("RGB-->YIQ", C::RgbToYiq),   Item("RGB-->YUV", C::RgbToYuv), Item("RGB-->CMYK", C::RgbToCmyk),
};

constexpr MenuNode kDecorationMenu[] = {
    Item("Add Border", C::AddBorder),
    Item("Add Frame", C::AddFrame, true),
};

// The popups here open a third level: Photo, then Effects, then Sepia, for example. Code that
// reads the tree has to descend into children at whatever depth it finds them.
constexpr MenuNode kPhotoMenu[] = {
    Item("Information", C::Information),         Item("Rotate Right", C::RotateRight),
    Item("Rotate Left", C::RotateLeft),          Popup("Effects", kEffectsMenu),
    Popup("Enhancement", kEnhancementMenu),      Popup("Transformation", kTransformationMenu),
    Popup("Switch ColorSpace", kColorSpaceMenu), Popup("Decoration", kDecorationMenu),
};

constexpr MenuNode kHelpMenu[] = {
    Item("&About Lumora...", C::AppAbout),
};

constexpr MenuNode kMainMenu[] = {
    Popup("&File", kFileMenu),
    Popup("&Edit", kEditMenu),
    Popup("&Photo", kPhotoMenu),
    Popup("&Help", kHelpMenu),
};

// The last number counts the buttons alone, 0 to 12, and skips the two separators. It therefore
// differs from the position in the array after the first gap: EditCut is at position 3 but has
// number 2.
constexpr ToolbarSlot kToolbar[] = {
    {false, C::FileOpen, 0},
    {false, C::FileSave, 1},
    {true},
    {false, C::EditCut, 2},
    {false, C::EditCopy, 3},
    {false, C::EditPaste, 4},
    {false, C::FilePrint, 5},
    {true},
    {false, C::RotateRight, 6},
    {false, C::RotateLeft, 7},
    {false, C::PreviousPhoto, 8},
    {false, C::NextPhoto, 9},
    {false, C::CropForPrint, 10},
    {false, C::RedEyeBlack, 11},
    {false, C::AppAbout, 12},
};

// Several keys may share a command, as Ctrl+Z and Alt+Backspace both undo, but each key appears
// once. Some commands, such as NextPane and ContextHelp, have a key here and no menu item.
constexpr Accelerator kAccelerators[] = {
    {"Ctrl+N", C::FileNew},    {"Ctrl+O", C::FileOpen},   {"Ctrl+S", C::FileSave},
    {"Ctrl+P", C::FilePrint},  {"Ctrl+Z", C::EditUndo},   {"Ctrl+X", C::EditCut},
    {"Ctrl+C", C::EditCopy},   {"Ctrl+V", C::EditPaste},  {"Alt+Backspace", C::EditUndo},
    {"Shift+Del", C::EditCut}, {"Ctrl+Ins", C::EditCopy}, {"Shift+Ins", C::EditPaste},
    {"F6", C::NextPane},       {"Shift+F6", C::PrevPane}, {"Shift+F1", C::ContextHelp},
    {"F1", C::Help},
};

} // namespace

std::span<const CommandInfo> Commands() {
    return kCommands;
}
std::span<const MenuNode> MainMenu() {
    return kMainMenu;
}
std::span<const ToolbarSlot> Toolbar() {
    return kToolbar;
}
std::span<const Accelerator> Accelerators() {
    return kAccelerators;
}

// The pointer leads into the constant table, so the caller neither frees it nor needs to copy the
// row. Null means the id has no row, which can happen with a number cast to CommandId.
const CommandInfo* FindCommand(CommandId id) {
    auto it = std::find_if(std::begin(kCommands), std::end(kCommands),
                           [id](const CommandInfo& c) { return c.id == id; });
    return it == std::end(kCommands) ? nullptr : &*it;
}

// Compares with the known rows instead of casting, because the numbering has gaps: 32775 gives
// RedEyeBlue, while 32779 belongs to no command and gives nothing.
std::optional<CommandId> CommandFromInt(int value) {
    for (const CommandInfo& c : kCommands)
        if (ToInt(c.id) == value)
            return c.id;
    return std::nullopt;
}

// Relies on FileMru1 to FileMru4 being numbered in sequence: index 2 gives 57616 + 2 = 57618,
// FileMru3. The index is not checked, so it must come from the range RecentFileIndex returns; 4
// would give 57620, which is no command.
CommandId RecentFileCommand(int index) {
    return static_cast<CommandId>(ToInt(C::FileMru1) + index);
}

std::optional<int> RecentFileIndex(CommandId id) {
    // The subtraction is done in int, so an id below FileMru1 turns negative instead of wrapping
    // round: FileOpen gives 57601 - 57616 = -15 and is turned away by the range check.
    const int index = ToInt(id) - ToInt(C::FileMru1);
    if (index < 0 || index >= kMaxRecentFiles)
        return std::nullopt;
    return index;
}

} // namespace lumora
