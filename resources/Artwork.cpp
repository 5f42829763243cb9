#include "Artwork.h"

#include <QList>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include <array>
#include <cmath>
#include <numbers>
#include <string_view>

namespace lumora {
namespace {

// VGA order; the magenta slot doubles as the transparent key so the table
// still has only 16 entries.
constexpr std::array<QRgb, 16> kVga = {
    0xff000000u, // k black
    0xff800000u, // r maroon
    0xff008000u, // g green
    0xff808000u, // o olive
    0xff000080u, // n navy
    0xff800080u, // p purple
    0xff008080u, // t teal
    0xffc0c0c0u, // s silver
    0xff808080u, // d grey
    0xffff0000u, // R red
    0xff00ff00u, // L lime
    0xffffff00u, // Y yellow
    0xff0000ffu, // B blue
    0x00000000u, // . transparent
    0xff00ffffu, // c aqua
    0xffffffffu, // w white
};
constexpr std::string_view kKeys = "krgonptsdRLYB.cw";

QList<QRgb> VgaTable() {
    return QList<QRgb>(kVga.begin(), kVga.end());
}

int IndexOf(char key) {
    const auto pos = kKeys.find(key);
    Q_ASSERT(pos != std::string_view::npos);
    return pos == std::string_view::npos ? 13 : static_cast<int>(pos);
}

using Cell = std::array<std::string_view, kToolbarCellHeight>;

// Hand-drawn pixel art, one character per pixel (keys as in kVga).
constexpr std::array<Cell, kToolbarCellCount> kCells = {{
    {
        // open folder
        "................",
        "................",
        "................",
        ".kkkk...........",
        "kwYYYk..........",
        "kYYYYYkkkkkkk...",
        "kYYYYYYYYYYYk...",
        "kYYYkkkkkkkkkkkk",
        "kYYkwYYYYYYYYYok",
        "kYkwYYYYYYYYYok.",
        "kYkYYYYYYYYYYok.",
        "kkYYYYYYYYYYok..",
        "kkoooooooooook..",
        "kkkkkkkkkkkkk...",
        "................",
    },
    {
        // floppy disk
        "................",
        ".kkkkkkkkkkkkk..",
        ".knkwwwwwwwwknk.",
        ".knkwwwwwwwwknk.",
        ".knkwddddddwknk.",
        ".knkwwwwwwwwknk.",
        ".knkwddddddwknk.",
        ".knkwwwwwwwwknk.",
        ".knnkkkkkkkknnk.",
        ".knnnnnnnnnnnnk.",
        ".knnsssssssnnnk.",
        ".knnsskkssssnnk.",
        ".knnsskkssssnnk.",
        ".kkkkkkkkkkkkkk.",
        "................",
    },
    {
        // scissors
        "....k......k....",
        "....kk....kk....",
        ".....kk..kk.....",
        ".....sk..ks.....",
        "......kkkk......",
        "......skks......",
        ".......kk.......",
        "......kkkk......",
        ".....kk..kk.....",
        "..kkkkk..kkkkk..",
        ".kk..kk..kk..kk.",
        ".k....k..k....k.",
        ".kk..kk..kk..kk.",
        "..kkkk....kkkk..",
        "................",
    },
    {
        // copy: two pages
        "kkkkkkk.........",
        "kwwwwwkk........",
        "kwdddwkwk.......",
        "kwwwwwkkkk......",
        "kwdddwkkkkkkk...",
        "kwwwwwkwwwwwkk..",
        "kwdddwkwdddwkwk.",
        "kwwwwwkwwwwwkkkk",
        "kwdddwkwddddddwk",
        "kwwwwwkwwwwwwwwk",
        "kkkkkkkwddddddwk",
        "......kwwwwwwwwk",
        "......kwddddddwk",
        "......kwwwwwwwwk",
        "......kkkkkkkkkk",
    },
    {
        // paste: clipboard with a page
        "....kkkkk.......",
        "kkkkkwsskkkkk...",
        "kooksssssskok...",
        "koookkkkkkook...",
        "kooooooooooook..",
        "kooooookkkkkkkkk",
        "kooooookwwwwwwwk",
        "kooooookwddddwwk",
        "kooooookwwwwwwwk",
        "kooooookwddddwwk",
        "kooooookwwwwwwwk",
        "kooooookwdddwwwk",
        "kooooookwwwwwwwk",
        "kkkkkkkkwwwwwwwk",
        ".......kkkkkkkkk",
    },
    {
        // printer
        "................",
        "....kkkkkkkk....",
        "....kwwwwwwk....",
        "....kwddddwk....",
        "....kwwwwwwk....",
        "..kkkkkkkkkkkk..",
        ".kwwwwwwwwwwwsk.",
        "kssssssssssssssk",
        "kssssssssssLLssk",
        "kddddddddddddddk",
        "kdkkkkkkkkkkkkdk",
        "kddddddddddddddk",
        "kkkkkkkkkkkkkkkk",
        ".kk..........kk.",
        "................",
    },
    {
        // rotate clockwise
        "................",
        "................",
        "....ggggg.......",
        "..ggLLLLLgg.....",
        ".gLLLgggLLLg....",
        ".gLLg...gLLg....",
        "gLLg.....gLLg...",
        "gLLg.....gLLg...",
        "gLLg...ggLLLLgg.",
        "gLLg....gLLLLg..",
        ".gLLg....gLLg...",
        ".gLLg.....gg....",
        "..gg............",
        "................",
        "................",
    },
    {
        // rotate counter-clockwise
        "................",
        "................",
        ".......ggggg....",
        ".....ggLLLLLgg..",
        "....gLLLgggLLLg.",
        "....gLLg...gLLg.",
        "...gLLg.....gLLg",
        "...gLLg.....gLLg",
        ".ggLLLLgg...gLLg",
        "..gLLLLg....gLLg",
        "...gLLg....gLLg.",
        "....gg.....gLLg.",
        "............gg..",
        "................",
        "................",
    },
    {
        // previous: arrow left
        "................",
        ".......n........",
        "......nn........",
        ".....nBn........",
        "....nBBn........",
        "...nBBBnnnnnnnn.",
        "..nBBBBBBBBBBBn.",
        ".nBBBBBBBBBBBBn.",
        "..nBBBBBBBBBBBn.",
        "...nBBBnnnnnnnn.",
        "....nBBn........",
        ".....nBn........",
        "......nn........",
        ".......n........",
        "................",
    },
    {
        // next: arrow right
        "................",
        "........n.......",
        "........nn......",
        "........nBn.....",
        "........nBBn....",
        ".nnnnnnnnBBBn...",
        ".nBBBBBBBBBBBn..",
        ".nBBBBBBBBBBBBn.",
        ".nBBBBBBBBBBBn..",
        ".nnnnnnnnBBBn...",
        "........nBBn....",
        "........nBn.....",
        "........nn......",
        "........n.......",
        "................",
    },
    {
        // crop: red rectangle
        "................",
        "................",
        ".RRRRRRRRRRRRRR.",
        ".RRRRRRRRRRRRRR.",
        ".RR..........RR.",
        ".RR..........RR.",
        ".RR..........RR.",
        ".RR..........RR.",
        ".RR..........RR.",
        ".RR..........RR.",
        ".RR..........RR.",
        ".RRRRRRRRRRRRRR.",
        ".RRRRRRRRRRRRRR.",
        "................",
        "................",
    },
    {
        // red eye: red dot with rays
        ".......k........",
        ".......k........",
        "..k....k....k...",
        "...k.......k....",
        "......RRR.......",
        ".....RwRRR......",
        "....RRRRRRR.....",
        "kkk.RRRRRRR.kkk.",
        "....RRRRRRR.....",
        ".....RRRRR......",
        "......RRR.......",
        "...k.......k....",
        "..k....k....k...",
        ".......k........",
        ".......k........",
    },
    {
        // help: question mark
        "................",
        ".....kkkkkk.....",
        "....kYYYYYYk....",
        "...kYYkkkkYYk...",
        "...kYYk..kYYk...",
        "....kk...kYYk...",
        "........kYYk....",
        ".......kYYk.....",
        "......kYYk......",
        "......kYYk......",
        ".......kk.......",
        "......kYYk......",
        "......kYYk......",
        ".......kk.......",
        "................",
    },
}};

QImage ImageFromRows(const std::string_view* rows, int width, int height) {
    QImage image(width, height, QImage::Format_Indexed8);
    image.setColorTable(VgaTable());
    for (int y = 0; y < height; ++y) {
        uchar* line = image.scanLine(y);
        for (int x = 0; x < width; ++x)
            line[x] = static_cast<uchar>(IndexOf(rows[y][static_cast<size_t>(x)]));
    }
    return image;
}

// Hand-drawn because the 16 px icon must stay crisp; same motif as the
// 32 px one and the About picture.
constexpr std::array<std::string_view, 16> kAppIcon16 = {
    "................", "kkkkkkkkkkkkkkkk", "korrrrrrrrrrrrrk", "krkkkkkkkkkkkkrk",
    "krkcccccccccckrk", "krkcYYccccwwckrk", "krkcYYcccwwwckrk", "krkcccccccccckrk",
    "krkccccccggggkrk", "krkLLLLLgggggkrk", "krkLRLLLLLgggkrk", "krkLLLLLLLLLLkrk",
    "krkkkkkkkkkkkkrk", "krrrrrrrrrrrrrrk", "kkkkkkkkkkkkkkkk", "................",
};

// Nearest-colour lookup only, so palette indices of flat areas are exact.
QImage ToVga(const QImage& argb) {
    return argb.convertToFormat(QImage::Format_Indexed8, VgaTable(), Qt::ThresholdDither | Qt::AvoidDither);
}

QImage AppIcon32() {
    QImage image(32, 32, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setPen(Qt::NoPen);
    const auto c = [](char key) { return QColor::fromRgba(kVga[static_cast<size_t>(IndexOf(key))]); };

    // Wooden frame: lit top-left edge, black outline.
    p.fillRect(0, 3, 32, 26, c('k'));
    p.fillRect(1, 4, 30, 24, c('r'));
    p.fillRect(1, 4, 30, 1, c('o'));
    p.fillRect(1, 4, 1, 24, c('o'));
    p.fillRect(4, 7, 24, 18, c('k'));

    // Picture: sky, sun, cloud, hills, flowers.
    const QRect inner(5, 8, 22, 16);
    p.setClipRect(inner);
    p.fillRect(inner, c('c'));
    p.setPen(Qt::NoPen);
    p.setBrush(c('Y'));
    p.drawEllipse(QRect(7, 10, 6, 6));
    p.setBrush(c('w'));
    p.drawEllipse(QRect(15, 11, 6, 3));
    p.drawEllipse(QRect(17, 10, 5, 3));
    p.drawEllipse(QRect(19, 11, 5, 3));
    p.setBrush(c('g'));
    p.drawEllipse(QRect(14, 15, 26, 16));
    p.setPen(c('g'));
    p.setBrush(c('L'));
    p.drawEllipse(QRect(-10, 17, 36, 18));
    p.setPen(Qt::NoPen);
    p.fillRect(10, 21, 1, 2, c('g'));
    p.fillRect(9, 20, 3, 1, c('R'));
    p.fillRect(10, 19, 1, 3, c('R'));
    p.fillRect(10, 20, 1, 1, c('Y'));
    p.fillRect(17, 21, 1, 2, c('g'));
    p.fillRect(16, 20, 3, 1, c('w'));
    p.fillRect(17, 19, 1, 3, c('w'));
    p.fillRect(17, 20, 1, 1, c('Y'));
    p.end();
    return ToVga(image);
}

// The About picture's own colours come first so flat areas map to them
// exactly; a colour cube and greys fill the rest for antialiased edges.
QList<QRgb> AboutPalette(const QList<QRgb>& keys) {
    QList<QRgb> table = keys;
    for (int r = 0; r < 6; ++r)
        for (int g = 0; g < 6; ++g)
            for (int b = 0; b < 6; ++b)
                table.append(qRgb(r * 51, g * 51, b * 51));
    for (int i = 0; table.size() < 256; ++i) {
        const int v = 8 + (i * 37) % 248;
        table.append(qRgb(v, v, v));
    }
    table.resize(256);
    return table;
}

void DrawCloud(QPainter& p, QPointF at, qreal scale) {
    const QRectF puffs[] = {
        {0, 14, 70, 26},
        {10, 2, 30, 30},
        {30, -6, 30, 34},
        {48, 6, 28, 28},
    };
    QPainterPath path;
    path.setFillRule(Qt::WindingFill); // so simplified() unites the puffs
    for (const QRectF& r : puffs)
        path.addEllipse(
            QRectF(at.x() + r.x() * scale, at.y() + r.y() * scale, r.width() * scale, r.height() * scale));
    path = path.simplified();
    p.drawPath(path);
}

void DrawBird(QPainter& p, QPointF at, qreal size) {
    QPainterPath path(at + QPointF(-size, 0));
    path.quadTo(at + QPointF(-size / 2, -size * 0.7), at);
    path.quadTo(at + QPointF(size / 2, -size * 0.7), at + QPointF(size, 0));
    p.drawPath(path);
}

void DrawFlower(QPainter& p, QPointF head, qreal stem, QColor petal, QColor petalEdge) {
    const QColor stemGreen(30, 120, 40);
    p.setPen(QPen(stemGreen, 3, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(head, head + QPointF(0, stem));
    p.setPen(QPen(stemGreen, 1.5));
    p.setBrush(QColor(120, 210, 80));
    p.drawEllipse(QRectF(head.x(), head.y() + stem * 0.45, 12, 6));
    p.drawEllipse(QRectF(head.x() - 12, head.y() + stem * 0.6, 12, 6));

    p.setPen(QPen(petalEdge, 1.5));
    p.setBrush(petal);
    for (int i = 0; i < 6; ++i) {
        const qreal a = i * std::numbers::pi / 3;
        const QPointF c = head + QPointF(std::cos(a) * 7, std::sin(a) * 7);
        p.drawEllipse(c, 5.5, 5.5);
    }
    p.setPen(QPen(QColor(220, 130, 0), 1.5));
    p.setBrush(QColor(255, 215, 0));
    p.drawEllipse(head, 5, 5);
}

} // namespace

QImage ToolbarStrip() {
    QImage strip(kToolbarCellWidth * kToolbarCellCount, kToolbarCellHeight, QImage::Format_Indexed8);
    strip.setColorTable(VgaTable());
    for (int i = 0; i < kToolbarCellCount; ++i) {
        const Cell& cell = kCells[static_cast<size_t>(i)];
        for (int y = 0; y < kToolbarCellHeight; ++y) {
            uchar* line = strip.scanLine(y) + i * kToolbarCellWidth;
            for (int x = 0; x < kToolbarCellWidth; ++x)
                line[x] = static_cast<uchar>(IndexOf(cell[static_cast<size_t>(y)][static_cast<size_t>(x)]));
        }
    }
    return strip;
}

QIcon ToolbarIcon(int index) {
    if (index < 0 || index >= kToolbarCellCount)
        return {};
    const QImage cell =
        ToolbarStrip().copy(index * kToolbarCellWidth, 0, kToolbarCellWidth, kToolbarCellHeight);
    return QIcon(QPixmap::fromImage(cell));
}

QImage AppIconImage(int size) {
    if (size == 16)
        return ImageFromRows(kAppIcon16.data(), 16, 16);
    if (size == 32)
        return AppIcon32();
    return {};
}

QIcon AppIcon() {
    QIcon icon;
    icon.addPixmap(QPixmap::fromImage(AppIconImage(16)));
    icon.addPixmap(QPixmap::fromImage(AppIconImage(32)));
    return icon;
}

QImage AboutPicture() {
    const QColor sky(150, 210, 250);
    const QColor sunFill(255, 220, 40);
    const QColor sunEdge(240, 150, 0);
    const QColor cloudFill(255, 255, 255);
    const QColor cloudEdge(150, 170, 200);
    const QColor bird(50, 50, 70);
    const QColor hillFar(120, 200, 90);
    const QColor hillNear(70, 170, 60);
    const QColor hillEdge(40, 120, 40);
    const QColor wood(150, 95, 45);
    const QColor woodDark(95, 55, 25);
    const QColor woodLight(195, 135, 70);
    const QColor red(230, 40, 50), redEdge(160, 20, 30);
    const QColor pink(245, 120, 190), pinkEdge(190, 60, 130);
    const QColor violet(150, 90, 220), violetEdge(100, 50, 160);

    QImage image(240, 180, QImage::Format_RGB32);
    image.fill(sky);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing, true);

    // Sun with crayon-like rays.
    const QPointF sun(58, 52);
    p.setPen(QPen(sunEdge, 4, Qt::SolidLine, Qt::RoundCap));
    for (int i = 0; i < 12; ++i) {
        const qreal a = i * std::numbers::pi / 6 + 0.1;
        p.drawLine(sun + QPointF(std::cos(a) * 27, std::sin(a) * 27),
                   sun + QPointF(std::cos(a) * 38, std::sin(a) * 38));
    }
    p.setPen(QPen(sunEdge, 3));
    p.setBrush(sunFill);
    p.drawEllipse(sun, 21, 21);
    // A smile, as a child would draw it.
    p.setPen(QPen(sunEdge, 2.5, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    p.drawArc(QRectF(sun.x() - 11, sun.y() - 8, 22, 20), 200 * 16, 140 * 16);
    p.setBrush(sunEdge);
    p.setPen(Qt::NoPen);
    p.drawEllipse(sun + QPointF(-7, -6), 2.5, 2.5);
    p.drawEllipse(sun + QPointF(7, -6), 2.5, 2.5);

    p.setPen(QPen(cloudEdge, 2.5));
    p.setBrush(cloudFill);
    DrawCloud(p, QPointF(112, 34), 0.9);
    DrawCloud(p, QPointF(165, 68), 0.7);

    p.setPen(QPen(bird, 2.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    DrawBird(p, QPointF(118, 94), 11);
    DrawBird(p, QPointF(146, 82), 9);
    DrawBird(p, QPointF(98, 108), 8);

    // Hills: a pale one behind, the flowers' one in front.
    p.setPen(QPen(hillEdge, 3));
    p.setBrush(hillFar);
    p.drawEllipse(QRectF(120, 112, 200, 110));
    p.setBrush(hillNear);
    p.drawEllipse(QRectF(-60, 118, 300, 150));
    p.setPen(QPen(hillEdge, 2, Qt::SolidLine, Qt::RoundCap));
    for (const QPointF g : {QPointF(30, 160), QPointF(200, 158), QPointF(112, 162), QPointF(160, 144)}) {
        p.drawLine(g, g + QPointF(-3, -6));
        p.drawLine(g, g + QPointF(0, -8));
        p.drawLine(g, g + QPointF(3, -6));
    }

    DrawFlower(p, QPointF(70, 128), 30, red, redEdge);
    DrawFlower(p, QPointF(120, 117), 36, pink, pinkEdge);
    DrawFlower(p, QPointF(172, 130), 28, violet, violetEdge);

    // Frame: wood with a darker bevel on both edges.
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setPen(Qt::NoPen);
    const int border = 12;
    p.fillRect(0, 0, 240, border, wood);
    p.fillRect(0, 180 - border, 240, border, wood);
    p.fillRect(0, 0, border, 180, wood);
    p.fillRect(240 - border, 0, border, 180, wood);
    p.fillRect(0, 0, 240, 2, woodLight);
    p.fillRect(0, 0, 2, 180, woodLight);
    p.fillRect(0, 178, 240, 2, woodDark);
    p.fillRect(238, 0, 2, 180, woodDark);
    p.setPen(QPen(woodDark, 2));
    p.setBrush(Qt::NoBrush);
    p.drawRect(QRect(border - 1, border - 1, 240 - 2 * border + 1, 180 - 2 * border + 1));
    p.end();

    const QList<QRgb> keys = {
        sky.rgb(),         sunFill.rgb(),     sunEdge.rgb(),    cloudFill.rgb(),   cloudEdge.rgb(),
        bird.rgb(),        hillFar.rgb(),     hillNear.rgb(),   hillEdge.rgb(),    wood.rgb(),
        woodDark.rgb(),    woodLight.rgb(),   red.rgb(),        redEdge.rgb(),     pink.rgb(),
        pinkEdge.rgb(),    violet.rgb(),      violetEdge.rgb(), qRgb(30, 120, 40), qRgb(120, 210, 80),
        qRgb(220, 130, 0), qRgb(255, 215, 0),
    };
    return image.convertToFormat(QImage::Format_Indexed8, AboutPalette(keys),
                                 Qt::ThresholdDither | Qt::AvoidDither);
}

} // namespace lumora
