#include "Artwork.h"

#include <QFile>
#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>

#include <array>

// The pictures are compiled into this library; a program links them in only if it asks for them.
static void InitPictures() {
    Q_INIT_RESOURCE(lumora);
}

namespace lumora {
namespace {

// The toolbar's SVG drawings, in cell order.
constexpr std::array<const char*, kToolbarCellCount> kCellNames = {
    "open",     "save", "cut",  "copy",    "paste", "print", "rotate-clockwise", "rotate-counterclockwise",
    "previous", "next", "crop", "red-eye", "help",
};

// The scales above 100 % that get a pixmap of their own; a screen between two takes the larger,
// reduced.
constexpr std::array<qreal, 3> kScales = {1.5, 2.0, 3.0};

QString Resource(const QString& name) {
    static const bool ready = (InitPictures(), true);
    (void)ready;
    return QStringLiteral(":/lumora/images/") + name;
}

// An SVG drawn at `size` logical pixels for a screen of `scale` device pixels per pixel.
QPixmap RenderSvg(const QString& file, QSize size, qreal scale) {
    QSvgRenderer renderer(Resource(file));
    const QSize pixels = (QSizeF(size) * scale).toSize();
    if (!renderer.isValid() || pixels.isEmpty())
        return {};
    QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    renderer.render(&painter, QRectF(QPointF(0, 0), QSizeF(pixels)));
    painter.end();
    QPixmap pixmap = QPixmap::fromImage(image);
    pixmap.setDevicePixelRatio(scale);
    return pixmap;
}

} // namespace

QImage ToolbarStrip() {
    return QImage(Resource(QStringLiteral("toolbar.png")));
}

QIcon ToolbarIcon(int index) {
    if (index < 0 || index >= kToolbarCellCount)
        return {};
    const QImage cell =
        ToolbarStrip().copy(index * kToolbarCellWidth, 0, kToolbarCellWidth, kToolbarCellHeight);
    QIcon icon(QPixmap::fromImage(cell));
    const QString svg = QStringLiteral("toolbar/%1.svg").arg(QLatin1String(kCellNames[std::size_t(index)]));
    for (const qreal scale : kScales)
        icon.addPixmap(RenderSvg(svg, QSize(kToolbarCellWidth, kToolbarCellHeight), scale));
    return icon;
}

QImage AppIconImage(int size) {
    if (size != 16 && size != 32)
        return {};
    return QImage(Resource(QStringLiteral("app-%1.png").arg(size)));
}

QIcon AppIcon() {
    QIcon icon;
    for (const int size : {16, 32})
        icon.addPixmap(QPixmap::fromImage(AppIconImage(size)));
    for (const int size : {16, 32})
        for (const qreal scale : kScales)
            icon.addPixmap(RenderSvg(QStringLiteral("app.svg"), QSize(size, size), scale));
    for (const int size : {48, 64, 128, 256})
        icon.addPixmap(RenderSvg(QStringLiteral("app.svg"), QSize(size, size), 1.0));
    return icon;
}

QImage AboutPicture() {
    return QImage(Resource(QStringLiteral("about.png")));
}

QPixmap AboutPixmap(qreal scale) {
    if (scale <= 1.0)
        return QPixmap::fromImage(AboutPicture());
    return RenderSvg(QStringLiteral("about.svg"), AboutPicture().size(), scale);
}

} // namespace lumora
