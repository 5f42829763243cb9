// A photo with an embedded profile is drawn in its true colours: on screen, reduced and enlarged,
// as lcms2 converts the same photo to sRGB; on paper too. A photo without one is drawn as before,
// bit for bit.
#include "../colour/ColourTestSupport.h"
#include "EditingTestSupport.h"
#include "view/BitmapImage.h"
#include "view/ScreenPicture.h"

#include <QPainter>
#include <QPrintPreviewWidget>
#include <QProcess>

#include <algorithm>
#include <array>
#include <functional>
#include <memory>

using namespace lumora;
using namespace lumora::test;

namespace {

// Flat patches of strong colours on the left (60 x 60 at 480 x 360, so that halving never mixes
// two), smooth gradients on the right.
QRgb PhotoColour(int x, int y, int w, int h) {
    static const QRgb kPatches[] = {qRgb(230, 20, 20),  qRgb(20, 210, 40),  qRgb(30, 40, 220),  qRgb(240, 220, 30),
                                    qRgb(20, 200, 210), qRgb(200, 30, 190), qRgb(128, 128, 128), qRgb(250, 250, 250),
                                    qRgb(10, 10, 10),   qRgb(180, 120, 70), qRgb(90, 160, 110),  qRgb(60, 80, 150)};
    if (x < w / 2) {
        const int cell = w / 8;
        return kPatches[((y / cell) * 4 + x / cell) % 12];
    }
    return qRgb((x - w / 2) * 255 / (w / 2), y * 255 / h, 255 - (x + y) * 255 / (w + h));
}

using Bitmap = std::unique_ptr<FIBITMAP, void (*)(FIBITMAP*)>;
Bitmap Own(FIBITMAP* b) {
    return Bitmap(b, [](FIBITMAP* p) { FreeImage_Unload(p); });
}

// The test photo as a 24-bit bitmap, or as 8-bit grey (the green of each pixel).
Bitmap MakePhoto(int w, int h, bool grey) {
    Bitmap b = Own(FreeImage_Allocate(w, h, grey ? 8 : 24));
    if (grey) {
        RGBQUAD* palette = FreeImage_GetPalette(b.get());
        for (int i = 0; i < 256; ++i)
            palette[i] = RGBQUAD{BYTE(i), BYTE(i), BYTE(i), 0};
    }
    for (int y = 0; y < h; ++y) {
        BYTE* row = FreeImage_GetScanLine(b.get(), unsigned(h - 1 - y));
        for (int x = 0; x < w; ++x) {
            const QRgb c = PhotoColour(x, y, w, h);
            if (grey) {
                row[x] = BYTE(qGreen(c));
                continue;
            }
            row[3 * x + FI_RGBA_RED] = BYTE(qRed(c));
            row[3 * x + FI_RGBA_GREEN] = BYTE(qGreen(c));
            row[3 * x + FI_RGBA_BLUE] = BYTE(qBlue(c));
        }
    }
    return b;
}

bool SaveWithProfile(FIBITMAP* b, const std::vector<std::uint8_t>& profile, const std::string& path) {
    if (!profile.empty())
        FreeImage_CreateICCProfile(b, const_cast<std::uint8_t*>(profile.data()), long(profile.size()));
    return FreeImage_Save(FIF_PNG, b, path.c_str(), 0);
}

bool WriteBytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

// A photo file of w x h and what its pixels mean: the profile to convert them with, and how to
// read them back as lcms2 should see them.
struct Written {
    std::vector<std::uint8_t> profile;
    ProfileSpace space = ProfileSpace::Rgb;
};
using Writer = std::function<bool(const std::string& path, int w, int h, Written& meaning)>;

Writer WithProfile(std::vector<std::uint8_t> profile, bool grey = false) {
    return [profile, grey](const std::string& path, int w, int h, Written& meaning) {
        meaning = {profile, grey ? ProfileSpace::Grey : ProfileSpace::Rgb};
        Bitmap b = MakePhoto(w, h, grey);
        return SaveWithProfile(b.get(), profile, path);
    };
}

// A PNG with no iCCP, its colours said by a gAMA chunk: linear light.
bool LinearPng(const std::string& path, int w, int h, Written& meaning) {
    meaning = {GammaProfile(1.0), ProfileSpace::Rgb};
    Bitmap b = MakePhoto(w, h, false);
    return SaveWithProfile(b.get(), {}, path) &&
           WriteBytes(path, WithChunksAfterHeader(FileBytes(path), {GamaChunk(100000)}));
}

// The photo through ImageMagick into a printer's CMYK, with that profile embedded.
bool CmykJpeg(const std::string& path, int w, int h, Written& meaning) {
    meaning = {FileBytes(kCmykPath), ProfileSpace::Cmyk};
    const std::string rgb = path + ".png";
    Bitmap b = MakePhoto(w, h, false);
    if (!SaveWithProfile(b.get(), {}, rgb))
        return false;
    return QProcess::execute("convert", {QString::fromStdString(rgb), "-profile", kSrgbPath, "-profile", kCmykPath,
                                         "-quality", "95", QString::fromStdString(path)}) == 0;
}

// The file's own pixels (a JPEG decoded accurately, as the program does) through lcms2 to sRGB, top
// row first: the reference every drawing is held to.
QImage ConvertedByLcms(const std::string& path, const Written& meaning) {
    const bool cmyk = meaning.space == ProfileSpace::Cmyk, grey = meaning.space == ProfileSpace::Grey;
    Bitmap b = Own(FreeImage_Load(FreeImage_GetFileType(path.c_str()), path.c_str(), cmyk ? JPEG_CMYK | JPEG_ACCURATE : 0));
    if (!b)
        return {};
    cmsHPROFILE source = cmsOpenProfileFromMem(meaning.profile.data(), cmsUInt32Number(meaning.profile.size()));
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    cmsHTRANSFORM t = cmsCreateTransform(source, cmyk ? TYPE_CMYK_8 : grey ? TYPE_GRAY_8 : TYPE_BGR_8, srgb,
                                         TYPE_BGRA_8, INTENT_PERCEPTUAL, cmsFLAGS_BLACKPOINTCOMPENSATION);
    const int w = int(FreeImage_GetWidth(b.get())), h = int(FreeImage_GetHeight(b.get()));
    QImage out(w, h, QImage::Format_RGB32);
    out.fill(Qt::black);
    for (int y = 0; t && y < h; ++y)
        cmsDoTransform(t, FreeImage_GetScanLine(b.get(), unsigned(h - 1 - y)), out.scanLine(y), cmsUInt32Number(w));
    if (t)
        cmsDeleteTransform(t);
    cmsCloseProfile(source);
    cmsCloseProfile(srgb);
    return t ? out : QImage();
}

// The file's pixels as they stand (a CMYK JPEG as FreeImage converts it without a profile).
QImage Unconverted(const std::string& path) {
    Bitmap b = Own(FreeImage_Load(FreeImage_GetFileType(path.c_str()), path.c_str(), 0));
    DisplayCopy copy;
    return b ? WrapBitmap(b.get(), copy).mirrored().convertToFormat(QImage::Format_RGB32) : QImage();
}

// A top-down picture brought to the view's size as the view does it: area averaging down,
// smooth scaling up.
QImage ToViewSize(const QImage& picture, QSize size) {
    if (picture.width() >= size.width())
        return AreaAverage(picture, size, false);
    QImage out(size, QImage::Format_RGB32);
    QPainter painter(&out);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(QRectF(QPointF(0, 0), QSizeF(size)), picture);
    return out;
}

struct Difference {
    double mean = 0, p99 = 0;
};

// CIEDE2000 between two sRGB pictures of one size, pixel by pixel.
Difference DeltaE(const QImage& a, const QImage& b) {
    cmsHPROFILE srgb = cmsCreate_sRGBProfile(), lab = cmsCreateLab4Profile(nullptr);
    cmsHTRANSFORM t = cmsCreateTransform(srgb, TYPE_BGRA_8, lab, TYPE_Lab_DBL, INTENT_RELATIVE_COLORIMETRIC, 0);
    const QImage x = a.convertToFormat(QImage::Format_RGB32), y = b.convertToFormat(QImage::Format_RGB32);
    std::vector<double> all;
    std::vector<cmsCIELab> la(std::size_t(x.width())), lb(la.size());
    for (int row = 0; row < x.height(); ++row) {
        cmsDoTransform(t, x.constScanLine(row), la.data(), cmsUInt32Number(x.width()));
        cmsDoTransform(t, y.constScanLine(row), lb.data(), cmsUInt32Number(x.width()));
        for (std::size_t i = 0; i < la.size(); ++i)
            all.push_back(cmsCIE2000DeltaE(&la[i], &lb[i], 1, 1, 1));
    }
    cmsDeleteTransform(t);
    cmsCloseProfile(srgb);
    cmsCloseProfile(lab);
    Difference d;
    if (all.empty())
        return d;
    for (const double e : all)
        d.mean += e;
    d.mean /= double(all.size());
    std::sort(all.begin(), all.end());
    d.p99 = all[all.size() * 99 / 100];
    return d;
}

// The mean colour of a rectangle of a picture.
QRgb MeanOf(const QImage& picture, const QRect& area) {
    double r = 0, g = 0, b = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const QRgb p = picture.pixel(x, y);
            r += qRed(p);
            g += qGreen(p);
            b += qBlue(p);
        }
    const double n = double(area.width()) * area.height();
    return qRgb(int(r / n + 0.5), int(g / n + 0.5), int(b / n + 0.5));
}

bool Near(QRgb a, QRgb b, int tolerance) {
    return std::abs(qRed(a) - qRed(b)) <= tolerance && std::abs(qGreen(a) - qGreen(b)) <= tolerance &&
           std::abs(qBlue(a) - qBlue(b)) <= tolerance;
}

class ColourTest : public EditingTest {
protected:
    QImage Screen() const { return view->grab().toImage().convertToFormat(QImage::Format_RGB32); }
};

} // namespace

// Each profile, reduced to the view and enlarged to it: what the view draws is lcms2's conversion
// of the photo to sRGB (the offscreen screen has no profile of its own), within a ΔE2000 of 1 on
// average and 2 for all but one pixel in a hundred; drawn unconverted it would be far off.
TEST_F(ColourTest, ProfiledPhotosAreDrawnInTheirColours) {
    struct Case {
        const char* name;
        Writer write;
    };
    const Case cases[] = {
        {"adobe.png", WithProfile(FileBytes(kAdobeRgbPath))},
        {"p3.png", WithProfile(P3Profile())},
        {"grey.png", WithProfile(FileBytes(kGreyPath), true)},
        {"linear.png", LinearPng},
        {"cmyk.jpg", CmykJpeg},
    };
    const QSize shown(240, 180);
    for (const Case& c : cases)
        for (const QSize photo : {QSize(480, 360), QSize(120, 90)}) {
            SCOPED_TRACE(std::string(c.name) + (photo.width() > shown.width() ? ", reduced" : ", enlarged"));
            const std::string path = PathOf(QString::number(photo.width()) + c.name);
            Written meaning;
            ASSERT_TRUE(c.write(path, photo.width(), photo.height(), meaning));
            Open(path);
            SetClientSize(shown.width(), shown.height());
            if (HasFatalFailure())
                return;
            // A CMYK photo arrives as sRGB; the others keep their profile.
            EXPECT_EQ(FreeImage_GetBPP(doc->Bitmap()), meaning.space == ProfileSpace::Grey ? 8u : 24u);
            EXPECT_EQ(FreeImage_GetICCProfile(doc->Bitmap())->size > 0, meaning.space != ProfileSpace::Cmyk);

            const QImage converted = ConvertedByLcms(path, meaning);
            ASSERT_FALSE(converted.isNull());
            const QImage want = ToViewSize(converted, shown), drawn = Screen();
            ASSERT_EQ(drawn.size(), shown);
            const Difference d = DeltaE(drawn, want);
            EXPECT_LE(d.mean, 1.0);
            EXPECT_LE(d.p99, 2.0);
            const Difference unconverted = DeltaE(ToViewSize(Unconverted(path), shown), want);
            EXPECT_GT(unconverted.mean, 2.0) << "the case cannot tell a conversion left out";
        }
}

// No profile, or one the reader drops (grey on colour pixels, garbage), or sRGB in all but name (gAMA
// 1/2.2 and sRGB's primaries, as ImageMagick writes every PNG): the screen is the area-averaged
// reduction itself, bit for bit, and an enlargement the bitmap drawn as before.
TEST_F(ColourTest, WithoutAProfileTheScreenIsAsBefore) {
    std::vector<std::uint8_t> garbage = FileBytes(kAdobeRgbPath);
    std::fill(garbage.begin() + 128, garbage.end(), 0xA5);
    struct Case {
        const char* name;
        std::vector<std::vector<std::uint8_t>> chunks; // spliced in after the header
    };
    const Case cases[] = {{"none.png", {}},
                          {"greyoncolour.png", {IccpChunk(FileBytes(kGreyPath))}},
                          {"garbage.png", {IccpChunk(garbage)}},
                          {"imagemagick.png", {ChrmChunk(kD65, kRec709), GamaChunk(45455)}},
                          {"gamaonly.png", {GamaChunk(45455)}}};
    const QSize shown(240, 180);
    for (const Case& c : cases)
        for (const QSize photo : {QSize(480, 360), QSize(120, 90)}) {
            SCOPED_TRACE(std::string(c.name) + (photo.width() > shown.width() ? ", reduced" : ", enlarged"));
            const std::string path = PathOf(QString::number(photo.width()) + c.name);
            // Spliced in: FreeImage would not write a profile that does not fit.
            ASSERT_TRUE(SaveWithProfile(MakePhoto(photo.width(), photo.height(), false).get(), {}, path));
            if (!c.chunks.empty()) {
                ASSERT_TRUE(WriteBytes(path, WithChunksAfterHeader(FileBytes(path), c.chunks)));
            }
            Open(path);
            SetClientSize(shown.width(), shown.height());
            if (HasFatalFailure())
                return;
            EXPECT_EQ(FreeImage_GetICCProfile(doc->Bitmap())->size, 0) << "none, or dropped in the reader";
            DisplayCopy copy;
            const QImage stored = WrapBitmap(doc->Bitmap(), copy);
            QImage before(shown, QImage::Format_RGB32);
            if (photo.width() > shown.width()) {
                before = AreaAverage(stored, shown, true);
            } else {
                QPainter painter(&before);
                painter.setRenderHint(QPainter::SmoothPixmapTransform);
                painter.translate(0, shown.height());
                painter.scale(1.0, -1.0);
                painter.drawImage(QRectF(QPointF(0, 0), QSizeF(shown)), stored);
            }
            EXPECT_TRUE(Screen() == before.convertToFormat(QImage::Format_RGB32));
        }
}

// On paper and in print preview the photo is converted to sRGB: a flat Adobe RGB green prints as
// lcms2 converts it, not as the same numbers in sRGB.
TEST_F(ColourTest, PrintedAndPreviewedInTheirColours) {
    const QRgb stored = qRgb(40, 200, 30);
    const std::string path = PathOf("flat.png");
    Bitmap b = MakePhoto(480, 360, false);
    ASSERT_TRUE(FreeImage_FillBackground(b.get(), std::array<BYTE, 4>{30, 200, 40, 255}.data(), 0));
    ASSERT_TRUE(SaveWithProfile(b.get(), FileBytes(kAdobeRgbPath), path));
    const QImage converted = ConvertedByLcms(path, {FileBytes(kAdobeRgbPath), ProfileSpace::Rgb});
    ASSERT_FALSE(converted.isNull());
    const QRgb want = converted.pixel(10, 10);
    ASSERT_FALSE(Near(want, stored, 20)) << "Adobe RGB's green is far from sRGB's";
    Open(path);
    SetClientSize(240, 180);

    const QString pdf = dir.path() + "/colour.pdf";
    QPrinter printer(QPrinter::HighResolution);
    PrintToPdf(printer, pdf, QPageLayout::Landscape);
    view->PrintPage(printer);
    const QImage page = RenderPdf(pdf, 72);
    ASSERT_FALSE(page.isNull());
    const QRgb printed = MeanOf(page, QRect(page.width() * 2 / 5, page.height() * 2 / 5, page.width() / 5,
                                            page.height() / 5));
    EXPECT_TRUE(Near(printed, want, 3)) << std::hex << printed << " not " << want;

    int right = 0, raw = 0;
    ModalCloser closer([&](QDialog* dialog) {
        auto* preview = dialog->findChild<QPrintPreviewWidget*>();
        ASSERT_NE(preview, nullptr);
        preview->fitInView();
        QApplication::processEvents();
        const QImage seen = preview->grab().toImage();
        for (int y = 0; y < seen.height(); ++y)
            for (int x = 0; x < seen.width(); ++x) {
                right += Near(seen.pixel(x, y), want, 3);
                raw += Near(seen.pixel(x, y), stored, 3);
            }
    });
    Trigger(CommandId::FilePrintPreview);
    EXPECT_GT(right, 1000);
    EXPECT_EQ(raw, 0);
}
