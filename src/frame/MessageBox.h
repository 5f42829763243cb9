#pragma once
#include "core/MessageSink.h"

class QWidget;

namespace lumora {

// Modal message boxes with an OK button only, owned by the given widget.
class WidgetMessageSink : public MessageSink {
public:
    explicit WidgetMessageSink(QWidget* owner) : m_owner(owner) {}
    void ShowMessage(std::string_view text, std::string_view caption, Icon icon) override;
    // Save, Discard and Cancel, as the platform names and orders them; Escape cancels.
    SaveAnswer AskToSave(std::string_view text, std::string_view caption) override;

private:
    QWidget* m_owner;
};

} // namespace lumora
