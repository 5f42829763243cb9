// Opening a 12 MP HEIC, AVIF and JPEG XL photo (File > Open: the reader's header check and decode,
// the photo handed back) against the bare library decode of the same file in this process.
// The files are made at start with Debian's heif-enc, avifenc and cjxl.
// A 24 MP camera raw (a DNG written here, with a full-size JPEG preview as today's cameras embed):
// the first look on screen, and the whole open, against LibRaw's bare demosaic of the file.
#include "BenchSupport.h"
#include "DngWriter.h"

#include "decoding/PhotoDecoder.h"
#include "document/CLumoraDoc.h"
#include "reading/PhotoReader.h"

#include <jxl/decode.h>
#include <jxl/thread_parallel_runner.h>
#include <libheif/heif.h>
#include "decoding/LibRaw.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

namespace lumora::bench {
namespace {

// A path in the generated photo's temporary folder, so whatever is written there goes when that
// folder is removed. Like Photo24MP, it works only during RunWithRatios.
std::string Beside(const char* name) {
    return (std::filesystem::path(Photo24MP()).parent_path() / name).string();
}

// 4000 x 3000 with texture, in the three formats; made once.
void MakeFiles() {
    // The static's initialiser runs on the first call alone. The benchmarks call this ahead of
    // their loops, so the encoding is not in their times.
    static const bool made = [] {
        BitmapPtr b(FreeImage_Allocate(4000, 3000, 24));
        for (unsigned y = 0; y < 3000; ++y) {
            BYTE* row = FreeImage_GetScanLine(b.get(), int(y));
            for (unsigned x = 0; x < 4000; ++x) {
                // The casts keep the low byte, so the values wrap into a busy pattern: at x = 100,
                // y = 50 the three bytes are 28, 10 and 174.
                row[3 * x] = BYTE((x * 7 + y * 3) ^ (x * y >> 6));
                row[3 * x + 1] = BYTE(x / 16 + y / 12);
                row[3 * x + 2] = BYTE((x ^ y) * 5);
            }
        }
        const std::string png = Beside("twelve.png");
        // PNG is lossless, so the three encoders start from identical pixels; it is only a
        // stepping stone, and fast compression costs nothing but file size.
        FreeImage_Save(FIF_PNG, b.get(), png.c_str(), PNG_Z_BEST_SPEED);
        const std::string folder = std::filesystem::path(png).parent_path().string();
        // The cd affects just the shell that system starts, not this process. The encoders run one
        // after another, each only if the one before succeeded.
        return std::system(("cd '" + folder +
                            "' && heif-enc -q 85 twelve.png -o twelve.heic >/dev/null && "
                            "avifenc -s 8 twelve.png twelve.avif >/dev/null && cjxl -d 1 twelve.png twelve.jxl "
                            ">/dev/null 2>&1")
                               .c_str()) == 0;
    }();
    (void)made;
}

// Reading the file, decoding and freeing are all inside the loop, so the time covers the whole way
// from path to pixels, as opening a document does.
void LibheifDecode(benchmark::State& state, const char* name) {
    MakeFiles();
    for (auto _ : state) {
        heif_context* context = heif_context_alloc();
        heif_context_read_from_file(context, Beside(name).c_str(), nullptr);
        heif_image_handle* handle = nullptr;
        heif_context_get_primary_image_handle(context, &handle);
        heif_image* image = nullptr;
        // Asking for interleaved RGB makes libheif convert from the file's colour planes as well,
        // so that conversion is part of the reference time.
        heif_decode_image(handle, &image, heif_colorspace_RGB, heif_chroma_interleaved_RGB, nullptr);
        benchmark::DoNotOptimize(image);
        heif_image_release(image);
        heif_image_handle_release(handle);
        heif_context_free(context);
    }
}

void LibjxlDecode(benchmark::State& state) {
    MakeFiles();
    for (auto _ : state) {
        std::ifstream in(Beside("twelve.jxl"), std::ios::binary);
        std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
        JxlDecoder* decoder = JxlDecoderCreate(nullptr);
        // On every core, as the reader decodes.
        void* runner = JxlThreadParallelRunnerCreate(nullptr, JxlThreadParallelRunnerDefaultNumWorkerThreads());
        JxlDecoderSetParallelRunner(decoder, JxlThreadParallelRunner, runner);
        JxlDecoderSubscribeEvents(decoder, JXL_DEC_BASIC_INFO | JXL_DEC_FULL_IMAGE);
        JxlDecoderSetInput(decoder, bytes.data(), bytes.size());
        // The decoder has the whole file by now; closing the input tells it that no more bytes
        // will follow.
        JxlDecoderCloseInput(decoder);
        // Three 8-bit channels with no row alignment: for 4000 x 3000 the buffer size asked for
        // below comes to 36,000,000 bytes.
        JxlPixelFormat format{3, JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
        std::vector<std::uint8_t> pixels;
        // Each call runs to the next event. The basic info needs no action and the loop just goes
        // on; then the decoder asks for a buffer, which must stay in place until the full image is
        // reported. That event ends the loop, without waiting for the final success.
        for (JxlDecoderStatus s; (s = JxlDecoderProcessInput(decoder)) != JXL_DEC_SUCCESS && s != JXL_DEC_ERROR;) {
            if (s == JXL_DEC_NEED_IMAGE_OUT_BUFFER) {
                std::size_t size = 0;
                JxlDecoderImageOutBufferSize(decoder, &format, &size);
                pixels.resize(size);
                JxlDecoderSetImageOutBuffer(decoder, &format, pixels.data(), size);
            } else if (s == JXL_DEC_FULL_IMAGE) {
                break;
            }
        }
        benchmark::DoNotOptimize(pixels.data());
        // The decoder goes first, as it holds a pointer to the runner.
        JxlDecoderDestroy(decoder);
        JxlThreadParallelRunnerDestroy(runner);
    }
}

// The reader's own work on the file, in this process: the header check and the decode to a bitmap.
void DecodeInProcess(benchmark::State& state, const char* name) {
    MakeFiles();
    for (auto _ : state) {
        // The step between the bare library and OpenDocument: compared with the first it shows
        // what the checks and the bitmap add, compared with the second what going through the
        // document and the reader process adds.
        DecodeResult decoded = DecodePhoto(Beside(name));
        benchmark::DoNotOptimize(decoded.ok() ? decoded->bitmap.get() : nullptr);
    }
}

// As the user meets it: the reader kept ready has had a moment to come up.
void OpenDocument(benchmark::State& state, const char* name) {
    MakeFiles();
    // One document serves every iteration, so from the second on an open replaces a photo already
    // there.
    CLumoraDoc doc;
    for (auto _ : state) {
        state.PauseTiming();
        WarmUpReader();
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        state.ResumeTiming();
        benchmark::DoNotOptimize(doc.OnOpenDocument(Beside(name)));
    }
}

const std::string& Raw24MP() {
    static const std::string path = [] {
        corpus::DngLayout layout;
        layout.width = 6000, layout.height = 4000, layout.orientation = 6;
        layout.previewWidth = 6000, layout.previewHeight = 4000;
        const std::string made = Beside("camera.dng");
        // The stream closes as the lambda returns, so the file is complete before the path reaches
        // a caller.
        std::ofstream out(made, std::ios::binary);
        const std::vector<std::uint8_t> bytes = corpus::MakeDng(layout);
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        return made;
    }();
    return path;
}

// What the reader asks of LibRaw, in this process.
void LibRawDemosaic(benchmark::State& state) {
    // Fetched ahead of the loop, so that writing the DNG is not timed.
    const std::string path = Raw24MP();
    for (auto _ : state) {
        auto raw = std::make_unique<LibRaw>();
        raw->imgdata.params.use_camera_wb = 1;
        raw->imgdata.params.output_bps = 16;
        // The inverse power and the slope of the straight part near black: 1 / 2.4 and 12.92 are
        // those of the sRGB curve. Like the other settings, they must be in place before
        // dcraw_process.
        raw->imgdata.params.gamm[0] = 1 / 2.4;
        raw->imgdata.params.gamm[1] = 12.92;
        int code = 0;
        raw->open_file(path.c_str());
        raw->unpack();
        raw->dcraw_process();
        libraw_processed_image_t* image = raw->dcraw_make_mem_image(&code);
        benchmark::DoNotOptimize(image);
        // The image is an allocation apart from the LibRaw object, whose destructor does not free
        // it.
        LibRaw::dcraw_clear_mem(image);
    }
}

// From File > Open to the camera's preview on screen (the view's first look), and to the photo.
void OpenRaw(benchmark::State& state, bool toFirstLook) {
    const std::string path = Raw24MP();
    CLumoraDoc doc;
    for (auto _ : state) {
        // Still untimed: the clock starts after the pause, and only the time set at the end of the
        // iteration counts.
        WarmUpReader();
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        const auto start = std::chrono::steady_clock::now();
        // Equal to the start means that no preview has been seen yet; the check after the open
        // relies on it.
        auto looked = start;
        // The watch must be there before the open, since the preview arrives while OnOpenDocument
        // is still running. Should it call more than once with a preview present, the last call
        // gives the time.
        FirstLookWatch watch(doc, 1000u,
                           [&] {
                               if (doc.Preview())
                                   looked = std::chrono::steady_clock::now();
                           });
        if (!doc.OnOpenDocument(path))
            state.SkipWithError("the raw did not open");
        const auto end = toFirstLook ? looked : std::chrono::steady_clock::now();
        // Without this check a missing preview would count as a first look after 0 ms.
        if (toFirstLook && looked == start)
            state.SkipWithError("no first look");
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    }
}

BENCHMARK(LibRawDemosaic)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
// Manual time, because the warm-up and the pause lie inside the loop without stopping the
// library's timer.
BENCHMARK_CAPTURE(OpenRaw, FirstLook, true)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();
BENCHMARK_CAPTURE(OpenRaw, Photo, false)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();

// The captured name follows a slash, as in "LibheifDecode/Heic", and the pairs in main must spell
// it so; the minimum time is no part of the name they use. Real time is needed because work in the
// reader process and on other threads is missing from this thread's processor time.
BENCHMARK_CAPTURE(LibheifDecode, Heic, "twelve.heic")->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK_CAPTURE(DecodeInProcess, Heic, "twelve.heic")->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK_CAPTURE(OpenDocument, Heic, "twelve.heic")->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK_CAPTURE(LibheifDecode, Avif, "twelve.avif")->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK_CAPTURE(DecodeInProcess, Avif, "twelve.avif")->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK_CAPTURE(OpenDocument, Avif, "twelve.avif")->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(LibjxlDecode)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK_CAPTURE(DecodeInProcess, Jxl, "twelve.jxl")->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK_CAPTURE(OpenDocument, Jxl, "twelve.jxl")->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

} // namespace
} // namespace lumora::bench

// No QApplication here, as the documents are opened without a view. The DecodeInProcess times
// appear in the usual output but in no ratio.
int main(int argc, char** argv) {
    return lumora::bench::RunWithRatios(argc, argv,
                                        {
                                            {"OpenDocument/Heic", "LibheifDecode/Heic"},
                                            {"OpenDocument/Avif", "LibheifDecode/Avif"},
                                            {"OpenDocument/Jxl", "LibjxlDecode"},
                                            {"OpenRaw/FirstLook", "LibRawDemosaic"},
                                            {"OpenRaw/Photo", "LibRawDemosaic"},
                                        });
}
