#include "frame/MessageBox.h"

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QMessageBox>

namespace lumora {
namespace {

// With no window to stand over (a message at start-up), a box stands in the middle of the screen.
// It settles its size only as it is shown, so it is placed again whenever that changes.
class CentredMessageBox : public QMessageBox {
public:
    using QMessageBox::QMessageBox;

protected:
    void showEvent(QShowEvent* event) override {
        QMessageBox::showEvent(event);
        Centre();
    }
    void resizeEvent(QResizeEvent* event) override {
        QMessageBox::resizeEvent(event);
        Centre();
    }

private:
    void Centre() {
        if (parentWidget() || !isVisible())
            return;
        if (const QScreen* screen = QGuiApplication::primaryScreen())
            move(screen->availableGeometry().center() - frameGeometry().center() + pos());
    }
};

QString Text(std::string_view s) {
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

int Run(QMessageBox& box) {
    box.setTextFormat(Qt::PlainText);
    // A message can come in the middle of a long edit: the pointer is an arrow while it shows.
    QApplication::setOverrideCursor(Qt::ArrowCursor);
    const int result = box.exec();
    QApplication::restoreOverrideCursor();
    return result;
}

} // namespace

void WidgetMessageSink::ShowMessage(std::string_view text, std::string_view caption, Icon icon) {
    CentredMessageBox box(icon == Icon::Warning ? QMessageBox::Warning : QMessageBox::NoIcon, Text(caption),
                          Text(text), QMessageBox::Ok, m_owner);
    Run(box);
}

MessageSink::SaveAnswer WidgetMessageSink::AskToSave(std::string_view text, std::string_view caption) {
    CentredMessageBox box(QMessageBox::Warning, Text(caption), Text(text),
                          QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel, m_owner);
    box.setDefaultButton(QMessageBox::Save);
    box.setEscapeButton(QMessageBox::Cancel);
    switch (Run(box)) {
    case QMessageBox::Save:
        return SaveAnswer::Save;
    case QMessageBox::Discard:
        return SaveAnswer::Discard;
    default:
        return SaveAnswer::Cancel; // closing the box keeps the edits too
    }
}

} // namespace lumora
