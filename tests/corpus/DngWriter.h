#pragma once
// Camera raw files made at run time: a minimal DNG as a camera writes one, with a Bayer mosaic
// (RGGB, 12 bits in 16, uncompressed) in a sub-IFD and, in IFD0, an embedded preview (a JPEG or
// 8-bit RGB strips) of the same scene, the camera's white balance and its colour matrix.
#include <cstdint>
#include <vector>

namespace lumora::corpus {

// What a DNG written at test time holds: its mosaic, orientation and preview.
struct DngLayout {
    unsigned width = 600; // the mosaic's size; even
    unsigned height = 400;
    unsigned orientation = 1; // TIFF/Exif orientation, 1 to 8
    enum class Preview { None, Jpeg, Rgb } preview = Preview::Jpeg;
    unsigned previewWidth = 0; // 0: a quarter of the mosaic's size
    unsigned previewHeight = 0;
    // The preview is painted this colour instead of the scene: tells a first look from the photo.
    bool markedPreview = false;
    // Sizes the mosaic's IFD claims instead of its own (0: its own): a lie, for the size checks.
    unsigned claimedWidth = 0, claimedHeight = 0;
    // Without the DNG tags and the camera's name, the same layout is a plain TIFF with a sub-IFD.
    bool dng = true;
};

// The scene's colour at (x, y) of a w x h frame, in linear light from 0 to 1: smooth gradients
// with saturated patches, so that a demosaic has edges and colours to get right.
void SceneColour(unsigned x, unsigned y, unsigned w, unsigned h, double rgb[3]);

std::vector<std::uint8_t> MakeDng(const DngLayout& layout);

} // namespace lumora::corpus
