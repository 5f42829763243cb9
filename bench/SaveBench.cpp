// What a save costs now that it keeps everything: a turned 24 MP JPEG saved without loss against
// jpegtran's own turn of the file; an edited 24 MP camera JPEG (Exif with a thumbnail, XMP)
// encoded again with its metadata carried over (and its thumbnail remade) against FreeImage's bare
// save of the same pixels; a 16-bit RGBA photo saved as PNG (encoded from the working image,
// written beside the target and renamed) against MagickCore's bare write of the same image.
#include "BenchSupport.h"

#include "document/CLumoraDoc.h"
#include "imaging/JpegEncoding.h"
#include "imaging/PhotoEdits.h"

#include <exiv2/exiv2.hpp>

#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace lumora::bench {
namespace {

std::string Beside(const char* name) {
    return (std::filesystem::path(Photo24MP()).parent_path() / name).string();
}

void JpegtranRotate90(benchmark::State& state) {
    const std::string command = "jpegtran -copy all -rotate 90 '" + Photo24MP() + "' > '" + Beside("jt.jpg") + "'";
    for (auto _ : state)
        benchmark::DoNotOptimize(std::system(command.c_str()));
}

void LosslessSaveTurned(benchmark::State& state) {
    CLumoraDoc doc;
    doc.OnOpenDocument(Photo24MP());
    doc.ApplyEdit(*FindPhotoEdit(CommandId::RotateRight));
    for (auto _ : state)
        benchmark::DoNotOptimize(doc.SavePhoto("turned.jpg", Beside("turned.jpg")));
}

// The 24 MP photo as a camera writes it: Exif with a thumbnail, and XMP. Made once.
const std::string& CameraPhoto() {
    static const std::string path = [] {
        const std::string at = Beside("camera.jpg");
        std::filesystem::copy_file(Photo24MP(), at, std::filesystem::copy_options::overwrite_existing);
        BitmapPtr small(FreeImage_Allocate(160, 107, 24));
        FIMEMORY* memory = FreeImage_OpenMemory();
        FreeImage_SaveToMemory(FIF_JPEG, small.get(), memory, 80);
        BYTE* data = nullptr;
        DWORD size = 0;
        FreeImage_AcquireMemory(memory, &data, &size);
        auto image = Exiv2::ImageFactory::open(at);
        image->readMetadata();
        Exiv2::ExifData exif;
        exif["Exif.Image.Make"] = "Bench Optics";
        exif["Exif.Image.Model"] = "B-24";
        exif["Exif.Image.Orientation"] = std::uint16_t(1);
        exif["Exif.Photo.DateTimeOriginal"] = "2024:05:06 07:08:09";
        Exiv2::ExifThumb(exif).setJpegThumbnail(data, long(size));
        image->setExifData(exif);
        Exiv2::XmpData xmp;
        xmp["Xmp.dc.creator"] = "Bench";
        image->setXmpData(xmp);
        image->writeMetadata();
        FreeImage_CloseMemory(memory);
        return at;
    }();
    return path;
}

void FreeImageSaveEdited(benchmark::State& state) {
    BitmapPtr bitmap(FreeImage_Load(FIF_JPEG, CameraPhoto().c_str(), 0));
    std::FILE* f = std::fopen(CameraPhoto().c_str(), "rb");
    const int flags = JpegSaveFlags(EstimateJpegEncoding(f));
    std::fclose(f);
    for (auto _ : state)
        benchmark::DoNotOptimize(FreeImage_Save(FIF_JPEG, bitmap.get(), Beside("bare.jpg").c_str(), flags));
}

void SaveEditedCamera(benchmark::State& state) {
    CLumoraDoc doc;
    doc.OnOpenDocument(CameraPhoto());
    doc.ApplyEdit(*FindPhotoEdit(CommandId::Negative));
    for (auto _ : state)
        benchmark::DoNotOptimize(doc.SavePhoto("edited.jpg", Beside("edited.jpg")));
}

// 3000 x 2000 at 16 bits a channel with alpha, made once.
const std::string& Photo16Bits() {
    static const std::string path = [] {
        BitmapPtr b(FreeImage_AllocateT(FIT_RGBA16, 3000, 2000));
        for (unsigned y = 0; y < 2000; ++y) {
            auto* p = reinterpret_cast<FIRGBA16*>(FreeImage_GetScanLine(b.get(), int(y)));
            for (unsigned x = 0; x < 3000; ++x)
                p[x] = FIRGBA16{WORD(x * 21 + y), WORD(y * 32), WORD((x * y) & 0xFFFF), WORD(65535 - x * 7)};
        }
        const std::string at = Beside("sixteen.png");
        FreeImage_Save(FIF_PNG, b.get(), at.c_str(), PNG_Z_BEST_SPEED);
        return at;
    }();
    return path;
}

void MagickWrite16Bits(benchmark::State& state) {
    CLumoraDoc doc;
    doc.OnOpenDocument(Photo16Bits());
    doc.PrepareImages();
    ImageInfo* info = AcquireImageInfo();
    ExceptionInfo* error = AcquireExceptionInfo();
    Image* image = CloneImage(doc.WorkingImage(), 0, 0, MagickTrue, error);
    DestroyExceptionInfo(error);
    const std::string to = "png:" + Beside("magick16.png");
    std::strncpy(image->filename, to.c_str(), MaxTextExtent - 1);
    for (auto _ : state)
        benchmark::DoNotOptimize(WriteImage(info, image));
    DestroyImage(image);
    DestroyImageInfo(info);
}

void Save16Bits(benchmark::State& state) {
    CLumoraDoc doc;
    doc.OnOpenDocument(Photo16Bits());
    doc.PrepareImages();
    for (auto _ : state)
        benchmark::DoNotOptimize(doc.SavePhoto("ours16.png", Beside("ours16.png")));
}

BENCHMARK(JpegtranRotate90)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(LosslessSaveTurned)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(FreeImageSaveEdited)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(SaveEditedCamera)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(MagickWrite16Bits)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(Save16Bits)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

} // namespace
} // namespace lumora::bench

int main(int argc, char** argv) {
    return lumora::bench::RunWithRatios(argc, argv,
                                        {
                                            {"LosslessSaveTurned", "JpegtranRotate90"},
                                            {"SaveEditedCamera", "FreeImageSaveEdited"},
                                            {"Save16Bits", "MagickWrite16Bits"},
                                        });
}
