/*
 * Holds the compiled-in pictures to their stated sizes, formats, colour counts and cell order. The
 * tests look at pixels: one helper cuts a cell out of the toolbar strip, another gathers the
 * distinct colours of an image, and most checks compare those results. The icon tests go through
 * QPixmap and QIcon, so main sets up a QGuiApplication before the tests run.
 */
#include "Artwork.h"

#include <QGuiApplication>
#include <QSet>

#include <gtest/gtest.h>

namespace {

using namespace lumora;

QImage Cell(const QImage& strip, int index) {
    return strip.copy(index * kToolbarCellWidth, 0, kToolbarCellWidth, kToolbarCellHeight);
}

// Counts colours actually drawn, not colour-table entries: unused entries do not appear, and two
// entries of equal value count once.
QSet<QRgb> ColoursOf(const QImage& image) {
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    QSet<QRgb> colours;
    for (int y = 0; y < argb.height(); ++y)
        for (int x = 0; x < argb.width(); ++x)
            colours.insert(argb.pixel(x, y));
    return colours;
}

TEST(Artwork, ToolbarStripIsThirteenCellsInSixteenColours) {
    const QImage strip = ToolbarStrip();
    // Thirteen cells of 16 pixels make the 208.
    ASSERT_EQ(strip.size(), QSize(208, 15));
    EXPECT_EQ(strip.format(), QImage::Format_Indexed8);
    EXPECT_EQ(strip.colorCount(), 16);
    int transparent = 0;
    for (QRgb c : strip.colorTable())
        transparent += qAlpha(c) == 0;
    EXPECT_EQ(transparent, 1);
}

TEST(Artwork, ToolbarCellsAreDistinctAndDrawnOnTransparency) {
    const QImage strip = ToolbarStrip();
    for (int i = 0; i < kToolbarCellCount; ++i) {
        const QSet<QRgb> colours = ColoursOf(Cell(strip, i));
        // The whole 32-bit value must be zero, so a transparent table entry that kept its magenta
        // red and blue would not match.
        EXPECT_TRUE(colours.contains(0u)) << "cell " << i << " has no transparent background";
        // The background is one colour, so a drawn cell has at least a second.
        EXPECT_GE(colours.size(), 2) << "cell " << i << " is empty";
        // Comparing only with earlier cells takes each pair once, 78 pairs for 13 cells.
        for (int j = 0; j < i; ++j)
            EXPECT_NE(Cell(strip, i), Cell(strip, j)) << "cells " << j << " and " << i;
    }
}

// Guards the cell order: each subject carries its telltale colour.
TEST(Artwork, ToolbarCellsCarryTheirSubjectsColour) {
    // Values are 0xAARRGGBB and must match exactly, so 0xff000080 is opaque dark blue. Cells
    // without a row here are not checked for colour.
    const struct {
        int cell;
        QRgb colour;
    } table[] = {
        {kCellOpen, 0xffffff00u},
        {kCellSave, 0xff000080u},
        {kCellPaste, 0xff808000u},
        {kCellRotateClockwise, 0xff00ff00u},
        {kCellRotateCounterClockwise, 0xff00ff00u},
        {kCellPrevious, 0xff0000ffu},
        {kCellNext, 0xff0000ffu},
        {kCellCrop, 0xffff0000u},
        {kCellRedEye, 0xffff0000u},
        {kCellHelp, 0xffffff00u},
    };
    const QImage strip = ToolbarStrip();
    for (const auto& row : table)
        EXPECT_TRUE(ColoursOf(Cell(strip, row.cell)).contains(row.colour)) << "cell " << row.cell;
    // Paired cells differ only by direction, so they must be mirror images.
    EXPECT_EQ(Cell(strip, kCellRotateClockwise).mirrored(true, false),
              Cell(strip, kCellRotateCounterClockwise));
    EXPECT_EQ(Cell(strip, kCellPrevious).mirrored(true, false), Cell(strip, kCellNext));
}

TEST(Artwork, ToolbarIconsExistOnlyForCells) {
    // -1 and 13 lie just outside the valid indexes 0 to 12.
    EXPECT_TRUE(ToolbarIcon(-1).isNull());
    EXPECT_TRUE(ToolbarIcon(kToolbarCellCount).isNull());
    for (int i = 0; i < kToolbarCellCount; ++i)
        EXPECT_FALSE(ToolbarIcon(i).isNull()) << i;
}

TEST(Artwork, AboutPictureHasAFullPalette) {
    const QImage about = AboutPicture();
    ASSERT_EQ(about.size(), QSize(240, 180));
    EXPECT_EQ(about.format(), QImage::Format_Indexed8);
    EXPECT_EQ(about.colorCount(), 256);
    EXPECT_GT(ColoursOf(about).size(), 16);
    const QColor frame = about.pixelColor(6, 90); // brown: red over green over blue
    EXPECT_GT(frame.red(), frame.green());
    EXPECT_GT(frame.green(), frame.blue());
}

TEST(Artwork, AppIconHasBothSizesInSixteenColours) {
    for (int size : {16, 32}) {
        const QImage image = AppIconImage(size);
        ASSERT_EQ(image.size(), QSize(size, size));
        EXPECT_LE(ColoursOf(image).size(), 16) << size;
    }
    // A size between the two gives a null image, not a scaled one.
    EXPECT_TRUE(AppIconImage(24).isNull());
    const QList<QSize> sizes = AppIcon().availableSizes();
    EXPECT_TRUE(sizes.contains(QSize(16, 16)));
    EXPECT_TRUE(sizes.contains(QSize(32, 32)));
}

} // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv); // QPixmap and QIcon need it
    ::testing::InitGoogleTest(&argc, argv);
    // The result becomes the exit code, nonzero when a test failed.
    return RUN_ALL_TESTS();
}
