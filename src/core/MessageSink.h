#pragma once
#include <string_view>

namespace lumora {

// Where widget-free code sends what the user must be told. The GUI shows a modal
// message box with an OK button only; tests record the calls.
class MessageSink {
public:
    enum class Icon { None, Warning };
    virtual ~MessageSink() = default;
    virtual void ShowMessage(std::string_view text, std::string_view caption, Icon icon) = 0;
};

} // namespace lumora
