#pragma once
// Hostile photo files made at run time: small valid files in every format FreeImage reads (written
// by FreeImage where it can write the format, by hand where it cannot) and in HEIF, AVIF, JPEG XL
// and DNG (written by libheif, libjxl and our DNG writer), damaged deterministically
// by truncation, byte flips, runs of extreme values and duplicated slices, plus hand-made lies
// (sizes the bytes cannot hold, headers placed past the first 4 KB, tiny files that used to send
// a loader into an endless loop). The suite opens a few hundred; the campaign in bench/ ten
// thousand and more.
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace lumora::corpus {

struct Sample {
    std::string format; // a short name of the format, for totals
    std::string name;   // a file name to write it under
    std::vector<std::uint8_t> bytes;
    bool lie = false; // made to deceive: never a photo to show
};

// One valid file per format and depth this build can make.
std::vector<Sample> Seeds();
// Files that lie about themselves; none of them is a photo Lumora should show.
std::vector<Sample> Lies();
// A Photoshop file whose first run-length run is longer than its row: FreeImage's loader writes
// past its row buffer and the process dies, every time.
std::vector<std::uint8_t> CrashingPsd();
// Each seed followed by `mutations` damaged copies of it, then the lies; the same count always
// gives the same files.
std::vector<Sample> Samples(int mutations);
// A damaged copy: the same random engine state always gives the same damage.
std::vector<std::uint8_t> Mutate(std::vector<std::uint8_t> bytes, std::mt19937& random);

void WriteFile(const std::string& path, const std::vector<std::uint8_t>& bytes);

} // namespace lumora::corpus
