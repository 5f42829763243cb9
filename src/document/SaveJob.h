#pragma once
// A save carried out as its plan says: the target checked, the bytes made (the source's JPEG
// turned, else the photo encoded, with the source's metadata carried over), then written through a
// sibling and a rename, so that a failure or a cancel at any step leaves the target as it was.
#include "document/SavePlan.h"
#include "document/SourceFile.h"
#include "imaging/HandlesFwd.h"
#include "imaging/Result.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace lumora {

// The photo's pixels as an encode reads them.
struct PixelsToSave {
    FIBITMAP* bitmap = nullptr;   // the display bitmap, caught up with the working image
    const Image* image = nullptr; // the working image; null when none may be read now
    int jpegFlags = 0;            // FreeImage's flags for a JPEG: the source's quality
};

// What the job needs of the document's photo.
struct PhotoToSave {
    std::uint64_t width = 0, height = 0; // as shown
    // Asked for only when the bytes must be encoded: getting the pixels ready may cost a copy.
    std::function<Result<PixelsToSave>()> pixels;
};

struct SaveOutcome {
    bool overSource = false; // the file written is the one the photo was read from
    // The source's metadata was to be carried and could not be: the file holds the encoder's own.
    bool metadataLost = false;
};

class SaveJob {
public:
    SaveJob(SavePlan plan, const SourceFile& source, PhotoToSave photo);
    // The problem of the step that failed; kind Cancelled when the user stopped a reader.
    Result<SaveOutcome> Run();

private:
    Result<std::vector<std::uint8_t>> Bytes();
    Result<std::vector<std::uint8_t>> Encode();

    SavePlan m_plan;
    const SourceFile& m_source;
    PhotoToSave m_photo;
    bool m_metadataLost = false;
};

} // namespace lumora
