// A save's choices and its steps in order: the format a file name asks for, then the target
// checked, the photo encoded (PhotoEncoder.cpp) and written (AtomicFileWriter.cpp).
#include "imaging/PhotoSaver.h"

#include "core/Text.h"

namespace lumora {

FREE_IMAGE_FORMAT SaveFormatForName(std::string_view name) {
    name = BaseName(name);
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos)
        return FIF_JPEG;
    const std::string_view ext = name.substr(dot + 1, 3);
    if (EqualsIgnoringCase(ext, "bmp"))
        return FIF_BMP;
    if (EqualsIgnoringCase(ext, "tif"))
        return FIF_TIFF;
    if (EqualsIgnoringCase(ext, "png"))
        return FIF_PNG;
    return FIF_JPEG;
}

std::string WithDefaultExtension(std::string_view name) {
    std::string result(name);
    const std::string_view base = BaseName(name);
    if (!base.empty() && base.find('.') == std::string_view::npos)
        result += ".jpg";
    return result;
}

bool SaveBitmap(FIBITMAP* bitmap, FREE_IMAGE_FORMAT format, const std::string& path, int flags,
                Problem& problem) {
    // Looked at before encoding, so a pipe or a folder is refused at once.
    std::vector<std::uint8_t> bytes;
    if (!CheckSaveTarget(path, problem))
        return false;
    if (!EncodeBitmap(bitmap, format, flags, bytes, problem)) {
        problem.path = path;
        return false;
    }
    return WriteSavedPhoto(bytes, path, problem);
}

} // namespace lumora
