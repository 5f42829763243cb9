#pragma once
// The one error type of the imaging layer and the document: what went wrong, in the terms the
// user is told, and the file it concerns.
#include <cstdint>
#include <string>

namespace lumora {

enum class ProblemKind {
    None,
    NotFound,       // no such file, or a path through something that is not a folder
    NotAFile,       // a folder, named pipe, device or socket
    CannotOpen,     // the file is there but could not be opened or read
    NotAPhoto,      // in no format Lumora reads
    Damaged,        // a photo format, but its contents could not be decoded
    TooLarge,       // beyond the size limits
    OutOfMemory,    // not enough memory for the photo
    CannotEdit,     // the image library refused an edit
    CannotSave,     // the photo could not be written
    DecoderStopped, // the reader process crashed, or answered nonsense
    TooSlow,        // the reader process ran past its deadline or its processor time
    Cancelled,      // the user stopped the read; nothing to tell
    // The program's own from here on: a reader's reply never carries them.
    NoOtherPhoto,   // browsing found no other photo of the folder readable; `reason` tells the last one's failure
    Unexpected,     // a library threw what no caller expected; `detail` has its words
    MetadataLost,   // saved, but without the source's metadata: a note, not a failure
};

struct Problem {
    ProblemKind kind = ProblemKind::None;
    std::string reason;                  // plain words: a sentence for files, a phrase for edits
    std::string detail;                  // the library's own words, if any
    std::string path;                    // the file concerned, when there is one
    std::string doing;                   // what the program was doing ("to open x"), for one of no file's
    int error = 0;                       // errno of a failed system call
    std::uint64_t width = 0, height = 0; // the size a header claims, when known

    // Not a truth value: a Problem is held by results that are asked with ok() (see Result.h).
    bool Failed() const { return kind != ProblemKind::None; }

    // Records the problem; false, for the caller to return.
    bool Fail(ProblemKind k, std::string why, std::string libraryWords = {}) {
        kind = k;
        reason = std::move(why);
        detail = std::move(libraryWords);
        return false;
    }
};

// A problem, for a result to be made of.
inline Problem Failure(ProblemKind kind, std::string why, std::string libraryWords = {}) {
    Problem problem;
    problem.Fail(kind, std::move(why), std::move(libraryWords));
    return problem;
}

} // namespace lumora
