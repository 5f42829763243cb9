/*
 * Lays out the About box by hand in dialog units, so that positions and text boxes grow with the
 * font. The constructor measures the font, derives the pixels per unit, and places the picture and
 * two framed texts with them. The picture alone keeps its own size, and the fixed window size is
 * widened to hold it.
 */
#include "app/CAboutDlg.h"

#include "Artwork.h"

#include <QKeyEvent>
#include <QLabel>
#include <QPixmap>

namespace lumora {
namespace {

// Dialog units: a quarter of the font's average character width, an eighth of its height.
struct DialogUnits {
    double x, y;
    // With x = y = 2 pixels per unit, position (7, 13) becomes (14, 26).
    QRect Map(int left, int top, int width, int height) const {
        return QRect(qRound(left * x), qRound(top * y), qRound(width * x), qRound(height * y));
    }
};

QLabel* AddText(QWidget* parent, const QRect& r, const QString& text) {
    auto* label = new QLabel(text, parent);
    label->setGeometry(r);
    label->setFrameStyle(QFrame::Box | QFrame::Sunken);
    label->setLineWidth(1);
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    label->setWordWrap(true);
    return label;
}

} // namespace

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent) {
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    setWindowTitle(QStringLiteral("About Lumora"));
    QFont font(QStringLiteral("Verdana"), 10);
    setFont(font);

    const QFontMetrics metrics(font);
    const QString alphabet = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    // 52 letters measuring 520 pixels average 10, giving 2.5 pixels per horizontal unit; a height
    // of 16 gives 2 per vertical unit.
    const DialogUnits du{metrics.horizontalAdvance(alphabet) / 52.0 / 4.0, metrics.height() / 8.0};

    auto* picture = new QLabel(this);
    const QPixmap pixmap = AboutPixmap(devicePixelRatioF());
    picture->setPixmap(pixmap);
    // Only the corner comes from dialog units. The size is in logical pixels, so a 480 x 360
    // pixmap at ratio 2 takes up 240 x 180.
    picture->setGeometry(QRect(du.Map(7, 13, 0, 0).topLeft(), pixmap.deviceIndependentSize().toSize()));

    AddText(this, du.Map(158, 7, 76, 31), QString::fromLatin1(kVersionText));
    AddText(this, du.Map(133, 41, 117, 63),
            QStringLiteral("Copyright \u00A9 2026 the Lumora developers.\n"
                           "Lumora is free to use and share. It comes with no warranty of any "
                           "kind; keep copies of the photos you edit."));

    // At 1.5 pixels per unit this is 392 x 182, but a 240 x 180 picture starting at y = 20 ends at
    // 199, so the height becomes 207.
    const QRect area = du.Map(0, 0, 261, 121);
    // The picture keeps its own pixel size; make room for it whatever the font.
    setFixedSize(
        area.size().expandedTo(QSize(picture->geometry().right() + 8, picture->geometry().bottom() + 8)));
}

void CAboutDlg::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        accept();
        return;
    }
    // Escape is handled by the base class, which rejects the dialog.
    QDialog::keyPressEvent(event);
}

} // namespace lumora
