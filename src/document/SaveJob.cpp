#include "document/SaveJob.h"

#include "colour/BitmapProfile.h"
#include "imaging/PhotoMetadata.h"
#include "imaging/PhotoSaver.h"
#include "reading/FileIdentity.h"
#include "reading/PhotoReader.h"

#include <utility>

namespace lumora {

SaveJob::SaveJob(SavePlan plan, const SourceFile& source, PhotoToSave photo)
    : m_plan(std::move(plan)), m_source(source), m_photo(std::move(photo)) {}

Result<SaveOutcome> SaveJob::Run() {
    Problem why;
    if (!CheckSaveTarget(m_plan.path, why))
        return why;
    Result<std::vector<std::uint8_t>> bytes = Bytes();
    if (!bytes.ok())
        return bytes.problem();
    FileIdentity before;
    const bool overSource = IdentityOf(m_plan.path, before) && m_source.IsFile(before);
    if (!WriteSavedPhoto(bytes.value(), m_plan.path, why))
        return why;
    return SaveOutcome{overSource, m_metadataLost};
}

Result<std::vector<std::uint8_t>> SaveJob::Bytes() {
    if (m_plan.losslessTurn) {
        EncodedResult turned =
            TurnJpegLosslessly(m_plan.sourcePath, *m_plan.losslessTurn, m_photo.width, m_photo.height);
        if (turned.ok())
            return std::move(turned->bytes);
        if (turned.problem().kind == ProblemKind::Cancelled)
            return turned.problem();
        // Any other failure (a turn that would lose the edge blocks, an answer that is no JPEG of
        // the turned size): encoded as any edit is.
    }
    Result<std::vector<std::uint8_t>> encoded = Encode();
    if (!encoded.ok()) {
        encoded.problem().path = m_plan.path;
        return encoded;
    }
    if (!m_plan.carryMetadata)
        return encoded;
    EncodedResult carried =
        CarryMetadataInto(m_plan.sourcePath, encoded.value(), m_photo.width, m_photo.height);
    if (carried.ok())
        return std::move(carried->bytes);
    if (carried.problem().kind == ProblemKind::Cancelled)
        return carried.problem();
    // Without it, the file keeps what the encoder itself wrote (never what a reader answered that
    // would change more than the metadata).
    m_metadataLost = true;
    return encoded;
}

Result<std::vector<std::uint8_t>> SaveJob::Encode() {
    Result<PixelsToSave> pixels = m_photo.pixels();
    if (!pixels.ok())
        return pixels.problem();
    std::vector<std::uint8_t> bytes;
    Problem why;
    // The profile is the one the photo is shown with (a PNG's gAMA and cHRM made one).
    if (m_plan.fromWorkingImage && pixels->image) {
        if (!EncodeImage(pixels->image, m_plan.format, ProfileOf(pixels->bitmap), bytes, why))
            return why;
        return bytes;
    }
    // The pixels are upright and may have been edited: the file must not say otherwise.
    MatchMetadataToPixels(pixels->bitmap);
    const int flags = m_plan.format == FIF_JPEG ? pixels->jpegFlags : 0;
    if (!EncodeBitmap(pixels->bitmap, m_plan.format, flags, bytes, why))
        return why;
    return bytes;
}

} // namespace lumora
