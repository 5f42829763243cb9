#pragma once
// The program's pictures, kept as files in images/ and compiled in (lumora.qrc): each at 100 %
// as small hand-tuned art, and as SVG for screens of more device pixels per pixel.

#include <QIcon>
#include <QImage>
#include <QPixmap>

namespace lumora {

// Number of cells in ToolbarStrip(), and the size of each.
inline constexpr int kToolbarCellCount = 13;
inline constexpr int kToolbarCellWidth = 16;
inline constexpr int kToolbarCellHeight = 15;

// Cell order in ToolbarStrip(); use these with ToolbarIcon().
enum ToolbarCell : int {
    kCellOpen = 0,
    kCellSave,
    kCellCut,
    kCellCopy,
    kCellPaste,
    kCellPrint,
    kCellRotateClockwise,
    kCellRotateCounterClockwise,
    kCellPrevious,
    kCellNext,
    kCellCrop,
    kCellRedEye,
    kCellHelp,
};

// 208 x 15, Format_Indexed8 with a 16-entry colour table: the 16-colour VGA
// palette, except that the magenta slot is fully transparent and serves as
// every cell's background.
QImage ToolbarStrip();

// One 16 x 15 cell of ToolbarStrip() (0-based), with its SVG drawn for larger scales; a null
// icon when out of range. Needs a QGuiApplication.
QIcon ToolbarIcon(int index);

// 240 x 180, Format_Indexed8 with exactly 256 colour-table entries.
QImage AboutPicture();
// The About picture for a screen of `scale` device pixels per pixel: the picture above at 100 %,
// its SVG drawn at the screen's resolution above. Needs a QGuiApplication.
QPixmap AboutPixmap(qreal scale);

// Window icon: 16 x 16 and 32 x 32 pixmaps, at most 16 colours each, and the SVG icon drawn
// for larger sizes and scales. Needs a QGuiApplication.
QIcon AppIcon();

// The pixmaps behind AppIcon(), as Format_Indexed8 with the toolbar's table;
// size must be 16 or 32 (anything else yields a null image).
QImage AppIconImage(int size);

} // namespace lumora
