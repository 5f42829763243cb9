// Painting a 24 MP photo into an 849 x 566 view (from the cached reduction, and reducing it anew),
// and a crop-box move, against the cost of putting
// an already scaled picture of that size on the screen.
#include "BenchSupport.h"

#include "core/OverlayModel.h"
#include "document/CLumoraDoc.h"
#include "view/CLumoraView.h"
#include "view/ScreenPicture.h"

#include <QApplication>
#include <QImage>
#include <QPainter>

namespace lumora::bench {
namespace {

constexpr int kViewW = 849, kViewH = 566;

struct Scene {
    CLumoraDoc doc;
    CLumoraView view{&doc};
    QImage target{kViewW, kViewH, QImage::Format_RGB32};

    Scene() {
        // The generated 6000 x 4000 camera photo, opened as the user opens it.
        doc.OnOpenDocument(Photo24MP());
        view.resize(kViewW, kViewH);
        view.render(&target); // the first paint, then the working image read: not timed
        doc.PrepareImages();
    }
};

Scene& TheScene() {
    static Scene* scene = new Scene;
    return *scene;
}

void ViewPaint24MP(benchmark::State& state) {
    Scene& s = TheScene();
    for (auto _ : state)
        s.view.render(&s.target);
}

// The first paint after an open, an edit or a resize: the photo is reduced for the screen anew
// (here by alternating between two view widths).
void ViewPaintReduce24MP(benchmark::State& state) {
    Scene& s = TheScene();
    int step = 0;
    for (auto _ : state) {
        s.view.resize(kViewW - (step++ & 1), kViewH);
        s.view.render(&s.target);
    }
    s.view.resize(kViewW, kViewH);
}

// The same reduction read straight from the working image, as the paint right after an edit
// makes it.
void ReduceWorkingImage24MP(benchmark::State& state) {
    Scene& s = TheScene();
    int step = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(AreaAverage(s.doc.WorkingImage(), QSize(kViewW - (step++ & 1), kViewH)));
}

void ReduceDisplayBitmap24MP(benchmark::State& state) {
    Scene& s = TheScene();
    DisplayCopy copy;
    const QImage image = WrapBitmap(s.doc.Bitmap(), copy);
    int step = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(AreaAverage(image, QSize(kViewW - (step++ & 1), kViewH), true));
}

void BlitScaledPicture(benchmark::State& state) {
    Scene& s = TheScene();
    QImage scaled(kViewW, kViewH, QImage::Format_BGR888);
    scaled.fill(Qt::gray);
    for (auto _ : state) {
        QPainter painter(&s.target);
        painter.drawImage(0, 0, scaled);
    }
}

// One tracked move of the crop box and the repaint of the bands it changed.
void CropBoxMove(benchmark::State& state) {
    Scene& s = TheScene();
    int x = 400, y = 280, step = 0;
    s.view.OnMouseMove(MK_LBUTTON, x, y);
    for (auto _ : state) {
        const Rect before = s.doc.Selection().rcCrop;
        x += (step++ & 1) ? -3 : 3;
        s.view.OnMouseMove(MK_LBUTTON, x, y);
        QRegion changed;
        for (const Rect& r : {before, s.doc.Selection().rcCrop})
            for (const Rect& b : s.view.Overlay().BandRects(r, kCropFrameThickness))
                changed += QRect(b.left, b.top, b.Width(), b.Height());
        s.view.render(&s.target, QPoint(), changed);
    }
}

BENCHMARK(ReduceWorkingImage24MP)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(ReduceDisplayBitmap24MP)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(ViewPaint24MP)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(ViewPaintReduce24MP)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BlitScaledPicture)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(CropBoxMove)->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace
} // namespace lumora::bench

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    return lumora::bench::RunWithRatios(argc, argv,
                                        {
                                            {"ViewPaint24MP", "BlitScaledPicture"},
                                            {"ViewPaintReduce24MP", "BlitScaledPicture"},
                                            {"CropBoxMove", "BlitScaledPicture"},
                                            {"ReduceWorkingImage24MP", "ReduceDisplayBitmap24MP"},
                                        });
}
