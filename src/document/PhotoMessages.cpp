/*
 * Turns a Problem into the text shown to the user. ProblemMessage chooses the wording by what was
 * being done first, then by kind, and leaves the longer cases to the helpers above it.
 * NoOtherPhotoReadable runs the last photo's problem through ProblemMessage and makes the finished
 * text part of a new problem, so one message can be nested in another.
 */
#include "document/PhotoMessages.h"

#include "imaging/PhotoLimits.h"

#include <cerrno>

namespace lumora {
namespace {

// 16000 as "16,000".
std::string Grouped(std::uint64_t n) {
    std::string digits = std::to_string(n);
    // Working from the right keeps the positions still to come valid. 1234567 gets a comma at 4,
    // then at 1, giving 1,234,567; three digits or fewer start at 0 or below and get none.
    for (int at = int(digits.size()) - 3; at > 0; at -= 3)
        digits.insert(std::size_t(at), ",");
    return digits;
}

std::string TooLargeMessage(const std::string& path, const Problem& outcome) {
    std::string text = path + " is too large to open";
    // The size is left out unless both sides are known, as zero stands for unknown.
    if (outcome.width && outcome.height)
        text += " (" + std::to_string(outcome.width) + " x " + std::to_string(outcome.height) + " pixels)";
    return text + ".\nLumora opens photos of up to " + Grouped(kMaxPhotoSide) + " pixels a side and " +
           std::to_string(kMaxPhotoPixels / 1'000'000) + " megapixels.";
}

// The classic messages for a path that leads to no file.
std::string NotFoundMessage(const std::string& path, int error) {
    const bool badPath = error == ENOTDIR || error == ENAMETOOLONG || error == ELOOP;
    return path + (badPath ? " contains an incorrect path." : " was not found.");
}

} // namespace

std::string ProblemMessage(const Problem& problem) {
    const std::string& path = problem.path;
    // Only these two kinds use `doing`; a problem of another kind goes on to the switch even when
    // it is set.
    if (!problem.doing.empty()) {
        if (problem.kind == ProblemKind::OutOfMemory)
            return "There is not enough memory " + problem.doing + ".";
        if (problem.kind == ProblemKind::Unexpected)
            return "Lumora failed " + problem.doing + ": " + problem.detail;
    }
    switch (problem.kind) {
    case ProblemKind::NotFound:
        return NotFoundMessage(path, problem.error);
    case ProblemKind::TooLarge:
        return TooLargeMessage(path, problem);
    case ProblemKind::NotAPhoto:
    case ProblemKind::Damaged:
        return path + " could not be read as a photo.\n\n" + problem.reason;
    case ProblemKind::CannotSave:
        return path + " could not be saved.\n\n" + problem.reason;
    case ProblemKind::DecoderStopped: // the reader process crashed: only it is lost
        return path + " is damaged: the decoder stopped.";
    case ProblemKind::TooSlow:
        return path + " took too long to read.\n\nThe file may be damaged.";
    case ProblemKind::NoOtherPhoto:
        return "None of the other photos of this folder can be opened.\n\n" + problem.reason;
    case ProblemKind::MetadataLost:
        return path + " was saved without the original's metadata (Exif, XMP, IPTC, colour profile).\n\n" +
               problem.reason;
    // These kinds share the closing lines below. OutOfMemory and Unexpected get here only when
    // `doing` is empty.
    case ProblemKind::Cancelled:
    case ProblemKind::None:
    case ProblemKind::NotAFile:
    case ProblemKind::CannotOpen:
    case ProblemKind::OutOfMemory:
    case ProblemKind::CannotEdit:
    case ProblemKind::Unexpected:
        break;
    }
    if (path.empty()) // an edit: its reason is a phrase
        return "The change could not be made: " + problem.reason + ".";
    return path + " could not be opened.\n\n" + problem.reason;
}

Problem NoOtherPhotoReadable(const Problem& last) {
    // The last photo's own words come first from the one place that words problems.
    return Failure(ProblemKind::NoOtherPhoto, ProblemMessage(last));
}

} // namespace lumora
