#pragma once
// The program's commands as plain data: menu, toolbar, accelerators, prompts and tooltips
// are all built from the tables below.
#include "core/CommandIds.h"

#include <optional>
#include <span>
#include <string_view>

namespace lumora {

// Status-bar prompt and tooltip of a command. A command without a string has an empty
// prompt; an empty tooltip means the command has no toolbar button.
struct CommandInfo {
    CommandId id;
    std::string_view prompt;
    std::string_view tooltip;
};

struct MenuNode {
    enum class Kind { Item, Separator, Popup };
    Kind kind;
    std::string_view text;              // "\t" separates the key text shown at the right
    CommandId id{};                     // Item only
    bool grayed = false;                // disabled in the resource
    std::span<const MenuNode> children; // Popup only
};

struct ToolbarSlot {
    bool separator;
    CommandId id{};
    int image = -1; // cell of the toolbar strip, 0-based
};

struct Accelerator {
    std::string_view keys; // portable key-sequence text, e.g. "Ctrl+Z", "Alt+Backspace"
    CommandId id;
};

std::span<const CommandInfo> Commands();
std::span<const MenuNode> MainMenu();
std::span<const ToolbarSlot> Toolbar();
std::span<const Accelerator> Accelerators();

// The command's record, or nothing when the id is not in the table.
const CommandInfo* FindCommand(CommandId id);
std::optional<CommandId> CommandFromInt(int value);

// Recent-file entries use consecutive ids from this one.
inline constexpr int kMaxRecentFiles = 4;
CommandId RecentFileCommand(int index);
std::optional<int> RecentFileIndex(CommandId id);

// Help contexts: a command's own, or the frame's when nothing is highlighted.
inline constexpr int kFrameResourceId = 128;
constexpr int HelpContextForCommand(CommandId id) {
    return 0x10000 + ToInt(id);
}
constexpr int HelpContextForFrame() {
    return 0x20000 + kFrameResourceId;
}

// Framework texts the program shows.
inline constexpr std::string_view kAppName = "Lumora";
inline constexpr std::string_view kHelpFailed = "Failed to launch help.";
inline constexpr std::string_view kHelpModePrompt = "Select an object on which to get Help";
inline constexpr std::string_view kUnregisterDone =
    "System registry entries have been removed and the INI file (if any) was deleted.";
inline constexpr std::string_view kUntitled = "Untitled";
inline constexpr std::string_view kPrintNameMissing =
    "The name of the photo to print is missing: give it after /p (or after /pt, before the printer).";
inline constexpr std::string_view kNoPrinter = "No printer is available. Install a printer and try again.";

} // namespace lumora
