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

} // namespace

void WidgetMessageSink::ShowMessage(std::string_view text, std::string_view caption, Icon icon) {
    CentredMessageBox box(icon == Icon::Warning ? QMessageBox::Warning : QMessageBox::NoIcon,
                    QString::fromUtf8(caption.data(), static_cast<qsizetype>(caption.size())),
                    QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())), QMessageBox::Ok,
                    m_owner);
    box.setTextFormat(Qt::PlainText);

    // A message can come in the middle of a long edit: the pointer is an arrow while it shows.
    QApplication::setOverrideCursor(Qt::ArrowCursor);
    box.exec();
    QApplication::restoreOverrideCursor();
}

} // namespace lumora
