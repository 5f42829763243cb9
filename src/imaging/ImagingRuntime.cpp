#include "imaging/ImagingRuntime.h"

#include "imaging/ExceptionScope.h"
#include "imaging/Handles.h"
#include "imaging/PixelMemory.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sched.h>
#include <thread>
#include <dlfcn.h>
#include <mutex>
#include <optional>
#include <string>
#include <unistd.h>

namespace lumora {
namespace {

// The formats MagickCore may read and write; every other coder is denied.
constexpr const char* kPhotoFormats[] = {
    "JPEG",  "JPG",  "JPE",  "PJPEG", "PNG",  "PNG8", "PNG24",  "PNG32", "PNG48", "PNG64", "PNG00", "GIF",
    "GIF87", "BMP",  "BMP2", "BMP3",  "TIFF", "TIF",  "TIFF64", "PTIF",  "PNM",   "PBM",   "PGM",   "PPM",
    "PAM",   "TGA",  "ICB",  "VDA",   "VST",  "ICO",  "ICON",   "CUR",   "PCX",   "DCX",   "PSD",   "PSB",
    "SUN",   "RAS",  "WBMP", "PCD",   "PCDS", "MNG",  "JNG",    "WEBP",  "XPM",   "XBM",   "SGI",   "DDS",
    "DXT1",  "DXT5", "HDR",  "PICT",  "PCT",  "JP2",  "J2K",    "J2C",   "JPC",   "PFM",   "EXR",
};

// Debian's system policy caps pixel memory at 256 MiB and area at 128 MP, far
// below what editing a 50 MP photo in memory needs (400 MB per Q16 copy, and an
// edit holds the working image, the baseline, the result and the library's own
// scratch copy). MagickCore takes the first value it finds for a resource, and
// folders named in MAGICK_CONFIGURE_PATH are searched before the system's, so
// this file wins for the resources; rights rules of the system policy still
// apply on top of ours (they can only deny more).
// Width and height stay capped (a little above our own 16,000 px refusal, so a
// border or a rotation of the largest photo we accept still runs); there is no
// time limit. Only photo formats may be read: no text, vector or script coders.
// %s stands for the readable formats.
constexpr const char* kPolicy = R"(<?xml version="1.0" encoding="UTF-8"?>
<policymap>
  <policy domain="resource" name="memory" value="4GiB"/>
  <policy domain="resource" name="map" value="8GiB"/>
  <policy domain="resource" name="disk" value="16GiB"/>
  <policy domain="resource" name="area" value="256MP"/>
  <policy domain="resource" name="width" value="20KP"/>
  <policy domain="resource" name="height" value="20KP"/>
  <policy domain="coder" rights="none" pattern="*"/>
  <policy domain="coder" rights="read|write" pattern="{%s}"/>
  <policy domain="delegate" rights="none" pattern="*"/>
  <policy domain="path" rights="none" pattern="@*"/>
</policymap>
)";

std::mutex g_messageMutex;
std::string g_magickHandlerMessage;
thread_local std::string t_freeImageMessage;

void OnFreeImageMessage(FREE_IMAGE_FORMAT fif, const char* message) {
    std::string text = message ? message : "";
    if (fif != FIF_UNKNOWN) {
        if (const char* name = FreeImage_GetFormatFromFIF(fif))
            text = std::string(name) + ": " + text;
    }
    t_freeImageMessage = std::move(text);
}

void RecordMagick(const char* reason, const char* description) {
    std::lock_guard lock(g_messageMutex);
    g_magickHandlerMessage = ExceptionScope::Describe(reason, description, "unknown problem");
}

// MagickCore's default handlers print to the terminal, and the fatal one also
// calls exit(); ours only remember the text.
void OnMagickWarning(ExceptionType, const char* reason, const char* description) {
    RecordMagick(reason, description);
}
void OnMagickError(ExceptionType, const char* reason, const char* description) {
    RecordMagick(reason, description);
}
void OnMagickFatal(ExceptionType, const char* reason, const char* description) {
    RecordMagick(reason, description);
}

// libtiff has one global pair of message handlers, shared by FreeImage and
// MagickCore. MagickCore's forward into the ExceptionInfo of its last TIFF
// read, which is gone by the time FreeImage reads or writes a TIFF, so ours
// stand in front: during a MagickCore read they pass messages on, otherwise
// they keep them as FreeImage's reason.
using TiffHandler = void (*)(const char*, const char*, va_list);
using TiffSetHandler = TiffHandler (*)(TiffHandler);
TiffHandler g_magickTiffError = nullptr;
TiffHandler g_magickTiffWarning = nullptr;
thread_local int t_magickReads = 0;

void KeepTiffMessage(const char* module, const char* format, va_list args) {
    char text[512];
    std::vsnprintf(text, sizeof text, format, args);
    t_freeImageMessage = std::string("TIFF: ") + (module ? std::string(module) + ": " : "") + text;
}
void OnTiffError(const char* module, const char* format, va_list args) {
    if (t_magickReads > 0 && g_magickTiffError)
        g_magickTiffError(module, format, args);
    else
        KeepTiffMessage(module, format, args);
}
void OnTiffWarning(const char* module, const char* format, va_list args) {
    if (t_magickReads > 0 && g_magickTiffWarning)
        g_magickTiffWarning(module, format, args);
    else
        KeepTiffMessage(module, format, args);
}

TiffSetHandler TiffSetter(const char* name) {
    return reinterpret_cast<TiffSetHandler>(dlsym(RTLD_DEFAULT, name));
}

void TakeOverTiffHandlers() {
    // Load MagickCore's TIFF coder now: it claims the handlers when it loads.
    ExceptionScope error;
    GetMagickInfo("TIFF", error.get());
    if (TiffSetHandler set = TiffSetter("TIFFSetErrorHandler"))
        g_magickTiffError = set(OnTiffError);
    if (TiffSetHandler set = TiffSetter("TIFFSetWarningHandler"))
        g_magickTiffWarning = set(OnTiffWarning);
}

void GiveBackTiffHandlers() {
    if (TiffSetHandler set = TiffSetter("TIFFSetErrorHandler"))
        set(g_magickTiffError);
    if (TiffSetHandler set = TiffSetter("TIFFSetWarningHandler"))
        set(g_magickTiffWarning);
    g_magickTiffError = g_magickTiffWarning = nullptr;
}

std::string PolicyXml() {
    std::string formats;
    for (const char* name : kPhotoFormats)
        formats += (formats.empty() ? "" : ",") + std::string(name);
    std::string text = kPolicy;
    text.replace(text.find("%s"), 2, formats);
    return text;
}

// Writes the policy into a folder private to this process and returns it.
std::optional<std::string> WritePolicyFolder(std::string& problem) {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/lumora-policy-XXXXXX";
    if (!mkdtemp(pattern.data())) {
        problem = "cannot create " + pattern + ": " + std::strerror(errno);
        return std::nullopt;
    }
    const std::string file = pattern + "/policy.xml";
    std::FILE* out = std::fopen(file.c_str(), "w");
    bool written = out && std::fputs(PolicyXml().c_str(), out) >= 0;
    if (out && std::fclose(out) != 0)
        written = false;
    if (!written) {
        problem = "cannot write " + file + ": " + std::strerror(errno);
        std::remove(file.c_str());
        rmdir(pattern.c_str());
        return std::nullopt;
    }
    return pattern;
}

} // namespace

// Where the policy comes from: its text is compiled in and written at start-up
// into a fresh private folder that MAGICK_CONFIGURE_PATH names while MagickCore
// starts (it reads the policy once, during genesis); the folder is removed and
// the variable restored right after. This behaves the same in the build tree,
// an installed tree and a test, and nothing has to be found on disk.
ImagingRuntime::ImagingRuntime(const char* argv0) {
    FreeImage_Initialise(FALSE);
    FreeImage_SetOutputMessage(OnFreeImageMessage);

    const char* previous = std::getenv("MAGICK_CONFIGURE_PATH");
    const std::optional<std::string> savedPath =
        previous ? std::optional<std::string>(previous) : std::nullopt;
    const std::optional<std::string> folder = WritePolicyFolder(m_policyProblem);
    if (folder) {
        std::string value = *folder;
        if (savedPath && !savedPath->empty())
            value += ":" + *savedPath;
        setenv("MAGICK_CONFIGURE_PATH", value.c_str(), 1);
    }

    SetMagickAlignedMemoryMethods(AcquireAlignedMagickMemory, RelinquishAlignedMagickMemory);
    SetWarningHandler(OnMagickWarning);
    SetErrorHandler(OnMagickError);
    SetFatalErrorHandler(OnMagickFatal);
    // No signal handlers: MagickCore's would end the process on its own terms.
    MagickCoreGenesis(argv0 ? argv0 : "lumora", MagickFalse);

    if (folder) {
        if (savedPath)
            setenv("MAGICK_CONFIGURE_PATH", savedPath->c_str(), 1);
        else
            unsetenv("MAGICK_CONFIGURE_PATH");
        std::remove((*folder + "/policy.xml").c_str());
        rmdir(folder->c_str());
        m_ownPolicy = true;
    }
    // Filters run on every processor this process may use (the benchmarks check that this is
    // faster than one): the machine's count, not the build's or an inherited OMP_NUM_THREADS.
    SetMagickResourceLimit(ThreadResource, MagickSizeType(UsableProcessors()));
    TakeOverTiffHandlers();
}

unsigned ImagingRuntime::UsableProcessors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return unsigned(CPU_COUNT(&set));
    return std::max(1u, std::thread::hardware_concurrency());
}

ImagingRuntime::~ImagingRuntime() {
    GiveBackTiffHandlers();
    MagickCoreTerminus();
    FreeImage_SetOutputMessage(nullptr);
    FreeImage_DeInitialise();
}

std::span<const char* const> ImagingRuntime::PhotoFormats() {
    return kPhotoFormats;
}

MagickReadScope::MagickReadScope() {
    ++t_magickReads;
}
MagickReadScope::~MagickReadScope() {
    --t_magickReads;
}

std::string LastFreeImageMessage() {
    return t_freeImageMessage;
}
void ClearFreeImageMessage() {
    t_freeImageMessage.clear();
}

std::string LastMagickHandlerMessage() {
    std::lock_guard lock(g_messageMutex);
    return g_magickHandlerMessage;
}

} // namespace lumora
