// Writes real answers, as a reader makes them, into a folder: the fuzzer's seeds. Each file is the
// selector byte (0 a display bitmap, 1 a working image, 2 an encoded file) and the memory file's bytes.
#include "protocol/BitmapMessage.h"
#include "protocol/BytesMessage.h"
#include "protocol/ImageMessage.h"

#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Takes over `fd` and closes it, whether or not the seed gets written. A negative one, from an
// answer that could not be made, is skipped.
void Keep(const std::string& folder, const char* name, int selector, int fd) {
    if (fd < 0)
        return;
    std::vector<unsigned char> bytes(1, static_cast<unsigned char>(selector));
    const off_t size = lseek(fd, 0, SEEK_END);
    bytes.resize(1 + std::size_t(size));
    // Reads from offset 0 whatever the file position, which the seek above left at the end. A
    // short read writes no seed.
    if (pread(fd, bytes.data() + 1, std::size_t(size), 0) == ssize_t(size))
        if (std::FILE* out = std::fopen((folder + "/" + name).c_str(), "wb")) {
            std::fwrite(bytes.data(), 1, bytes.size(), out);
            std::fclose(out);
        }
    close(fd);
}

// The caller must unload the bitmap; null when it cannot be allocated.
FIBITMAP* Painted(FREE_IMAGE_TYPE type, int w, int h, int bpp) {
    FIBITMAP* b = FreeImage_AllocateT(type, w, h, bpp);
    if (!b)
        return nullptr;
    for (int y = 0; y < h; ++y) {
        BYTE* row = FreeImage_GetScanLine(b, y);
        // Covers the bytes in use, not the row's padding: 27 for nine 24-bit pixels. Values wrap
        // at 256, so the last byte of the last row is 26 * 7 + 4 * 13 = 234. In float types these
        // are mere bit patterns.
        for (unsigned i = 0; i < FreeImage_GetLine(b); ++i)
            row[i] = BYTE(i * 7 + y * 13);
    }
    return b;
}

} // namespace

// The folder must already exist. A seed that fails is left out and the others are still written,
// ten at most.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    const std::string folder = argv[1];
    MagickCoreGenesis(nullptr, MagickFalse);
    lumora::Problem problem;

    struct Kind {
        const char* name;
        FREE_IMAGE_TYPE type;
        int bpp;
    };
    for (const Kind& k : {Kind{"rgb24", FIT_BITMAP, 24}, Kind{"rgba32", FIT_BITMAP, 32}, Kind{"grey8", FIT_BITMAP, 8},
                          Kind{"mono1", FIT_BITMAP, 1}, Kind{"rgb16", FIT_RGB16, 48}, Kind{"rgba16", FIT_RGBA16, 64},
                          Kind{"float", FIT_FLOAT, 32}, Kind{"rgbaf", FIT_RGBAF, 128}}) {
        // Nine pixels do not fill a row evenly: at 1 bit they take two bytes, at 24 bits 27 of the
        // 28 stored.
        FIBITMAP* b = Painted(k.type, 9, 5, k.bpp);
        if (!b)
            continue;
        if (k.bpp == 8) {
            BYTE table[4] = {0, 128, 255, 7};
            FreeImage_SetTransparencyTable(b, table, 4);
        }
        // Metadata, a profile and a thumbnail on one of them, as a camera JPEG has.
        if (k.bpp == 24) {
            FreeImage_SetMetadataKeyValue(FIMD_COMMENTS, b, "Comment", "a comment");
            FreeImage_SetMetadataKeyValue(FIMD_XMP, b, "XMLPacket", "<x:xmpmeta/>");
            // The first four bytes, big-endian, give the profile's length and must agree with the
            // array's 132.
            unsigned char profile[132] = {0, 0, 0, 132};
            FreeImage_CreateICCProfile(b, profile, sizeof profile);
            FIBITMAP* thumbnail = Painted(FIT_BITMAP, 3, 2, 24);
            FreeImage_SetThumbnail(b, thumbnail);
            // FreeImage stores its own copy of a thumbnail, so this one is still ours to free.
            FreeImage_Unload(thumbnail);
        }
        Keep(folder, k.name, 0, lumora::wire::WriteBitmap(b, problem));
        FreeImage_Unload(b);
    }

    ExceptionInfo* error = AcquireExceptionInfo();
    Image* image = AcquireImage(nullptr);
    if (SetImageExtent(image, 7, 4) != MagickFalse) {
        // Gives every pixel a defined value, since setting the extent alone does not.
        SetImageBackgroundColor(image);
        Keep(folder, "image", 1, lumora::wire::WriteImage(image, problem));
    }
    DestroyImage(image);
    DestroyExceptionInfo(error);
    const unsigned char encoded[] = {0xFF, 0xD8, 0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0, 0xFF, 0xD9};
    Keep(folder, "encoded", 2, lumora::wire::WriteBytes(encoded, sizeof encoded, problem));
    // Comes last, once the image and the exception record have been released.
    MagickCoreTerminus();
    return 0;
}
