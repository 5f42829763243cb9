#include "document/SavePlan.h"

#include "core/Text.h"
#include "imaging/PhotoSaver.h"

namespace lumora {
namespace {

struct Target {
    std::string path;
    FREE_IMAGE_FORMAT format;
};

// A name typed without an extension is written as name.jpg.
Target TargetOf(const SaveInputs& in) {
    const std::string name = in.chosenName.empty() ? std::string(BaseName(in.fullPath)) : in.chosenName;
    const bool addExtension = WithDefaultExtension(name) != name;
    return {addExtension ? in.fullPath + ".jpg" : in.fullPath,
            SaveFormatForName(addExtension ? name + ".jpg" : name)};
}

bool MayTurn(const SaveInputs& in, FREE_IMAGE_FORMAT format) {
    // Once the file has changed since the read, its bytes belong to another photo.
    return format == FIF_JPEG && in.turnSinceRead && in.sourceUnchanged;
}

} // namespace

bool MayTurnLosslessly(const SaveInputs& in) {
    return MayTurn(in, TargetOf(in).format);
}

SavePlan PlanSave(const SaveInputs& in) {
    Target target = TargetOf(in);
    SavePlan plan;
    plan.format = target.format;
    plan.path = std::move(target.path);
    plan.sourcePath = in.sourcePath;
    if (MayTurn(in, plan.format) && in.sourceLooksLikeJpeg)
        plan.losslessTurn = in.turnSinceRead;
    plan.fromWorkingImage = plan.format == FIF_PNG || plan.format == FIF_TIFF;
    plan.carryMetadata = plan.format != FIF_BMP && in.sourceUnchanged && in.sourceMayHoldMetadata;
    return plan;
}

} // namespace lumora
