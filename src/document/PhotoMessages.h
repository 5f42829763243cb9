#pragma once
// What the user is told when a photo file cannot be used: always the file's name and the
// reason in plain words.
#include "imaging/PhotoFile.h"

#include <string>

namespace lumora {

// The message for a photo that could not be opened or read.
std::string PhotoProblemMessage(const std::string& path, const ReadOutcome& outcome);

// The classic message for a file that cannot be opened, for the errno of the failed open.
std::string OpenFailureMessage(const std::string& path, int error);

} // namespace lumora
