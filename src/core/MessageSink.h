#pragma once
#include <string_view>

namespace lumora {

// Where widget-free code sends what the user must be told. The GUI shows a modal
// message box with an OK button only; tests record the calls.
class MessageSink {
public:
    enum class Icon { None, Warning };
    enum class SaveAnswer { Save, Discard, Cancel };
    virtual ~MessageSink() = default;
    virtual void ShowMessage(std::string_view text, std::string_view caption, Icon icon) = 0;
    // Whether unsaved edits are to be saved first, dropped, or kept by not going on at all. The GUI
    // asks with the platform's three buttons; a sink that cannot ask keeps the edits.
    virtual SaveAnswer AskToSave(std::string_view /*text*/, std::string_view /*caption*/) {
        return SaveAnswer::Cancel;
    }
};

} // namespace lumora
