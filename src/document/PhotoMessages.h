#pragma once
// What the user is told when something fails: a file's problem names the file, and every
// reason is in plain words.
#include "imaging/Problem.h"

#include <string>

namespace lumora {

// The message for a problem: a photo that could not be opened, read or saved, or an edit that
// could not be made.
std::string ProblemMessage(const Problem& problem);

// Browsing found none of the folder's other photos readable; `last` is the last one's problem.
Problem NoOtherPhotoReadable(const Problem& last);

} // namespace lumora
