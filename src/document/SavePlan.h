#pragma once
// What a save is to write, decided before anything is read or written: where, in which format,
// and which way its bytes come. Made from what the document knows, the file system already asked,
// so that the decision needs no file and no library.
#include "core/Turn.h"

#include <FreeImage.h>

#include <optional>
#include <string>

namespace lumora {

// What the document knows when a save starts.
struct SaveInputs {
    std::string chosenName; // the name the user chose; empty: the last component of fullPath
    std::string fullPath;   // where the user chose to write it
    std::string sourcePath; // the file the photo was read from
    // The photo is the source's pixels, upright, turned so; nothing once another edit came.
    std::optional<Turn> turnSinceRead;
    bool sourceUnchanged = false;       // the file at sourcePath is still the one read
    bool sourceLooksLikeJpeg = false;   // its first bytes are a JPEG's (only asked when MayTurnLosslessly)
    bool sourceMayHoldMetadata = false; // it may hold Exif, XMP, IPTC or a profile
};

struct SavePlan {
    std::string path; // fullPath, with ".jpg" added when the name has no extension
    FREE_IMAGE_FORMAT format = FIF_JPEG;
    std::string sourcePath;
    // The source's JPEG turned so, without loss. Without it, or when that fails, the bytes are encoded.
    std::optional<Turn> losslessTurn;
    // Encoded from the working image, at its depth with its alpha (PNG, TIFF); else the display bitmap.
    bool fromWorkingImage = false;
    // Encoded bytes take the source's metadata, made true to them.
    bool carryMetadata = false;
};

// Whether the source's JPEG could be turned for this save, leaving aside what its first bytes
// are: they need reading only then.
bool MayTurnLosslessly(const SaveInputs& in);
SavePlan PlanSave(const SaveInputs& in);

} // namespace lumora
