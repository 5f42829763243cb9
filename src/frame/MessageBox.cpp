#include "frame/MessageBox.h"

#include <QApplication>
#include <QMessageBox>

namespace lumora {

void WidgetMessageSink::ShowMessage(std::string_view text, std::string_view caption, Icon icon) {
    QMessageBox box(icon == Icon::Warning ? QMessageBox::Warning : QMessageBox::NoIcon,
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
