// The command table against the program's published menu, toolbar, keys and strings.
#include "core/CommandTable.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

using namespace lumora;

namespace {

// "path|text|id|grayed" for every item, "path|-" for a separator, "path|>text" for a submenu.
void Flatten(std::span<const MenuNode> nodes, const std::string& path, std::vector<std::string>& out) {
    // Walks depth first and writes a popup's own line before its children, so the flat list pins
    // down nesting as well as order. A popup "&Edit" at path "" gives "|>&Edit"; its child popup
    // gives "/&Edit|>Redeye Removal", and the items below that start with "/&Edit/Redeye
    // Removal|".
    for (const MenuNode& n : nodes) {
        // A kind added later needs a case of its own here, or its nodes would drop out of the list
        // unnoticed.
        switch (n.kind) {
        case MenuNode::Kind::Separator:
            out.push_back(path + "|-");
            break;
        case MenuNode::Kind::Popup:
            out.push_back(path + "|>" + std::string(n.text));
            // The path is built from the raw text, ampersand included, so moving a mnemonic in a
            // popup's title changes the line of every entry beneath it.
            Flatten(n.children, path + "/" + std::string(n.text), out);
            break;
        case MenuNode::Kind::Item:
            // The text is taken whole, with the shortcut hint after the tab, so "\tCtrl+O" is
            // compared too. The id goes in as a number, which makes a renumbered command fail even
            // if its name stays the same.
            out.push_back(path + "|" + std::string(n.text) + "|" + std::to_string(ToInt(n.id)) +
                          (n.grayed ? "|grayed" : ""));
            break;
        }
    }
}

} // namespace

TEST(CommandTable, MenuMatchesTheResource) {
    // Compared element by element, so the order of lines is part of the expectation. A new, moved
    // or removed menu entry needs the same change at the same place here.
    const std::vector<std::string> expected = {
        "|>&File",
        "/&File|&Open...\tCtrl+O|57601",
        "/&File|&Save\tCtrl+S|57603",
        "/&File|Save &As...|57604",
        "/&File|-",
        "/&File|&Print...\tCtrl+P|57607",
        "/&File|Print Pre&view|57609",
        "/&File|P&rint Setup...|57606",
        "/&File|-",
        "/&File|Recent File|57616|grayed",
        "/&File|-",
        "/&File|E&xit|57665",
        "|>&Edit",
        "/&Edit|Crop For Print|32771",
        "/&Edit|>Redeye Removal",
        "/&Edit/Redeye Removal|Red eye-->Black eye|32776",
        "/&Edit/Redeye Removal|Red eye-->Blue eye|32775",
        "/&Edit/Redeye Removal|Red eye-->Brown eye|32777",
        "/&Edit/Redeye Removal|Red eye-->Green eye|32778",
        "/&Edit|&Undo\tCtrl+Z|57643",
        "/&Edit|-",
        "/&Edit|Cu&t\tCtrl+X|57635",
        "/&Edit|&Copy\tCtrl+C|57634",
        "/&Edit|&Paste\tCtrl+V|57637",
        "|>&Photo",
        "/&Photo|Information|32780",
        "/&Photo|Rotate Right|32808",
        "/&Photo|Rotate Left|32809",
        "/&Photo|>Effects",
        "/&Photo/Effects|Sepia|32782",
        "/&Photo/Effects|Negative|32783",
        "/&Photo/Effects|Blur|32785",
        "/&Photo/Effects|Emboss|32786",
        "/&Photo/Effects|OilPaint|32787",
        "/&Photo/Effects|Swirl|32788",
        "/&Photo/Effects|Wave|32789",
        "/&Photo/Effects|Edge Detect|32790",
        "/&Photo|>Enhancement",
        "/&Photo/Enhancement|Contrast|32791",
        "/&Photo/Enhancement|Equalize|32792",
        "/&Photo/Enhancement|Normalize|32793",
        "/&Photo/Enhancement|Sharpen|32794",
        "/&Photo/Enhancement|Noise Reduction|32795",
        "/&Photo|>Transformation",
        "/&Photo/Transformation|Flip|32796",
        "/&Photo/Transformation|Flop|32797",
        "/&Photo|>Switch ColorSpace",
        "/&Photo/Switch ColorSpace|RGB-->GRAY|32798",
        "/&Photo/Switch ColorSpace|RGB-->XYZ|32800",
        "/&Photo/Switch ColorSpace|RGB-->YCC|32801",
        "/&Photo/Switch ColorSpace|RGB-->YIQ|32802",
        "/&Photo/Switch ColorSpace|RGB-->YUV|32803",
        "/&Photo/Switch ColorSpace|RGB-->CMYK|32804",
        "/&Photo|>Decoration",
        "/&Photo/Decoration|Add Border|32805",
        "/&Photo/Decoration|Add Frame|32807|grayed",
        "|>&Help",
        "/&Help|&About Lumora...|57664",
    };
    std::vector<std::string> actual;
    Flatten(MainMenu(), "", actual);
    EXPECT_EQ(actual, expected);
}

// Texts must match to the last blank: " Redeye removal" starts with a space and the border prompt
// ends with one.
TEST(CommandTable, PromptsAndTooltips) {
    struct Row {
        int id;
        const char* prompt;
        const char* tooltip;
    };
    // Rows are looked up by id, so their order is free. A row with two empty strings still demands
    // something: the command must have a record, and that record must hold no prompt and no
    // tooltip.
    const Row rows[] = {
        {57601, "Open an existing document", "Open"},
        {57603, "Save the active document", "Save"},
        {57604, "Save the active document with a new name", ""},
        {57607, "Print the active document", "Print"},
        {57609, "Display full pages", ""},
        {57606, "Change the printer and printing options", ""},
        {57616, "Open this document", ""},
        {57617, "Open this document", ""},
        {57618, "Open this document", ""},
        {57619, "Open this document", ""},
        {57665, "Quit the application; prompts to save documents", ""},
        {32771,
         "Crop photo: 4:3-->3:2; left button dragging to specify a rectangle box; Ctrl + left/right "
         "button to increase/decrease the size of cropping box; double click to cancel.",
         "Crop photo"},
        {32776, "Redeye to black eye; right button dragging to specify the redeye region.",
         " Redeye removal"},
        {32775, "Redeye to blue eye; right button dragging to specify the redeye region.", ""},
        {32777, "Redeye to brown eye; right button dragging to specify the redeye region.", ""},
        {32778, "Redeye to green eye; right button dragging to specify the redeye region.", ""},
        {57643, "Undo the last action", ""},
        {57635, "Cut the selection and put it on the Clipboard", "Cut"},
        {57634, "Copy the selection and put it on the Clipboard", "Copy"},
        {57637, "Insert Clipboard contents", "Paste"},
        {32780, "", ""},
        {32808, "Rotate Clockwise", "Rotate Clockwise"},
        {32809, "Rotate Counterclockwise", "Rotate Counterclockwise"},
        {32782, "Transform photo to a sepia tone", ""},
        {32783, "Transform photo to its complementary color", ""},
        {32785, "", ""},
        {32786, "Emboss the photo", ""},
        {32787, "Add oilpaint effects to the photo", ""},
        {32788, "Swirl the photo", ""},
        {32789, "Wave the photo", ""},
        {32790, "Find edges of the photo", ""},
        {32791, "Enhance the photo contrast", ""},
        {32792, "Perform histogram equalization to the photo", ""},
        {32793, "Transform photo to span the full range of colors", ""},
        {32794, "Sharpen the photo", ""},
        {32795, "Reduce noise in the photo", ""},
        {32796, "Flip photo in the vertical direction", ""},
        {32797, "Flop photo in the horizontal direction", ""},
        {32798, "RGB color to GRAY", ""},
        {32800, "RGB to XYZ", ""},
        {32801, "RGB to YCC", ""},
        {32802, "RGB to YIQ", ""},
        {32803, "RGB to YUV", ""},
        {32804, "RGB to CMYK", ""},
        {32805, "Surround photo with a border ", ""},
        {32807, "", ""},
        {57664, "Display program information, version number and copyright", "About"},
        {32814, "Previous Photo", "Previous Photo"},
        {32813, "Next Photo", "Next Photo"},
        {57600, "", ""},
        {57680, "", ""},
        {57681, "", ""},
        {57669, "", ""},
        {57670, "", ""},
        {57667, "", ""},
        {57671, "", ""},
        {57608, "", ""},
    };
    std::set<int> seen;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.id);
        const auto id = CommandFromInt(row.id);
        // Fatal, because the next step dereferences the id. A number that names no command ends
        // the test at that row, and the trace gives the number.
        ASSERT_TRUE(id.has_value());
        const CommandInfo* info = FindCommand(*id);
        ASSERT_NE(info, nullptr);
        EXPECT_EQ(info->prompt, row.prompt);
        EXPECT_EQ(info->tooltip, row.tooltip);
        seen.insert(row.id);
    }
    // Each row reached here has a record, so with unique ids equal counts mean that rows and table
    // cover the same commands. A command added to the table alone makes Commands() one larger than
    // the set. A row listed twice counts once, since the set keeps distinct ids.
    EXPECT_EQ(seen.size(), Commands().size()) << "the table has commands not listed here";

    // The count above and the lookup by id both rest on one record per id. A second record with
    // the same id makes insert report false, and its number is printed.
    std::set<int> ids;
    for (const CommandInfo& c : Commands())
        EXPECT_TRUE(ids.insert(ToInt(c.id)).second) << "duplicate id " << ToInt(c.id);
}

TEST(CommandTable, EveryMenuItemAndButtonHasARecord) {
    // A std::function rather than auto, because the lambda has to call itself by name. It captures
    // itself by reference and so must not be used after this test's scope ends.
    std::function<void(std::span<const MenuNode>)> check = [&](std::span<const MenuNode> nodes) {
        for (const MenuNode& n : nodes) {
            if (n.kind == MenuNode::Kind::Item) {
                EXPECT_NE(FindCommand(n.id), nullptr) << n.text;
            }
            // Called for each node, whatever its kind; an empty list of children ends the
            // recursion.
            check(n.children);
        }
    };
    check(MainMenu());
    for (const ToolbarSlot& s : Toolbar()) {
        // A separator stands for no command, so its id is not looked up.
        if (!s.separator) {
            EXPECT_NE(FindCommand(s.id), nullptr);
        }
    }
}

TEST(CommandTable, ToolbarOrderImagesAndTooltips) {
    // 0 marks a separator.
    const int expectedIds[] = {57601, 57603, 0,     57635, 57634, 57637, 57607, 0,
                               32808, 32809, 32814, 32813, 32771, 32776, 57664};
    // Indexed by button number, not by slot: separators have no entry, so there are 13 tips for 15
    // slots.
    const char* expectedTips[] = {"Open",
                                  "Save",
                                  "Cut",
                                  "Copy",
                                  "Paste",
                                  "Print",
                                  "Rotate Clockwise",
                                  "Rotate Counterclockwise",
                                  "Previous Photo",
                                  "Next Photo",
                                  "Crop photo",
                                  " Redeye removal",
                                  "About"};
    const auto bar = Toolbar();
    // Fatal, because the loop uses a toolbar position as an index into expectedIds.
    ASSERT_EQ(bar.size(), std::size(expectedIds));
    // Counts buttons only and falls behind i after each separator. Slot 3, just past the first
    // separator, is button 2: id 57635, image 2, tooltip "Cut".
    int button = 0;
    for (std::size_t i = 0; i < bar.size(); ++i) {
        SCOPED_TRACE(i);
        if (expectedIds[i] == 0) {
            EXPECT_TRUE(bar[i].separator);
            continue;
        }
        EXPECT_FALSE(bar[i].separator);
        EXPECT_EQ(ToInt(bar[i].id), expectedIds[i]);
        // Images are numbered without gaps in button order, so inserting a button shifts the image
        // of each one after it.
        EXPECT_EQ(bar[i].image, button);
        EXPECT_EQ(FindCommand(bar[i].id)->tooltip, expectedTips[button]);
        ++button;
    }
    // 15 slots less 2 separators; this also shows that each expected tooltip was used.
    EXPECT_EQ(button, 13);
}

TEST(CommandTable, AcceleratorsAreUniqueAndComplete) {
    // Listed in table order, since the loop compares by position. A command may own several keys,
    // as 57643 does with Ctrl+Z and Alt+Backspace, so uniqueness is required of the key text and
    // not of the id.
    const std::pair<const char*, int> expected[] = {
        {"Ctrl+N", 57600},    {"Ctrl+O", 57601},   {"Ctrl+S", 57603},
        {"Ctrl+P", 57607},    {"Ctrl+Z", 57643},   {"Ctrl+X", 57635},
        {"Ctrl+C", 57634},    {"Ctrl+V", 57637},   {"Alt+Backspace", 57643},
        {"Shift+Del", 57635}, {"Ctrl+Ins", 57634}, {"Shift+Ins", 57637},
        {"F6", 57680},        {"Shift+F6", 57681}, {"Shift+F1", 57669},
        {"F1", 57670},
    };
    const auto keys = Accelerators();
    ASSERT_EQ(keys.size(), std::size(expected));
    // Holds views, not copies, so the accelerator texts must outlive the set; a repeated key text
    // makes insert report false.
    std::set<std::string_view> seen;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        EXPECT_EQ(keys[i].keys, expected[i].first);
        EXPECT_EQ(ToInt(keys[i].id), expected[i].second);
        EXPECT_TRUE(seen.insert(keys[i].keys).second) << "duplicate key " << keys[i].keys;
        EXPECT_NE(FindCommand(keys[i].id), nullptr);
    }
}

TEST(CommandTable, HelpContexts) {
    // A command's help context is its id plus 65536, so 57601 gives 123137. The frame's context
    // starts from 131072 instead, giving 131200.
    EXPECT_EQ(HelpContextForCommand(CommandId::FileOpen), 65536 + 57601);
    EXPECT_EQ(HelpContextForCommand(CommandId::CropForPrint), 65536 + 32771);
    EXPECT_EQ(HelpContextForFrame(), 131072 + 128);
    // Indexes count from 0 while the names count from 1: index 3 is FileMru4, and FileMru2 is
    // index 1.
    EXPECT_EQ(RecentFileCommand(3), CommandId::FileMru4);
    EXPECT_EQ(RecentFileIndex(CommandId::FileMru2), 1);
    // The answer is empty rather than 0, because 0 is a real index, that of the first recent file.
    EXPECT_FALSE(RecentFileIndex(CommandId::FileOpen).has_value());
}
