#pragma once
// Small text helpers for names and messages, shared by every layer.
#include <string>
#include <string_view>

namespace lumora {

// Compares ASCII letters without regard to case; other bytes exactly.
bool EqualsIgnoringCase(std::string_view a, std::string_view b);
bool ContainsIgnoringCase(std::string_view text, std::string_view part);

// The last component of a path: what follows its last "/".
std::string_view BaseName(std::string_view path);
// The folder part of a path, "/" for a file at the root, `none` without a "/".
std::string FolderPart(const std::string& path, const std::string& none);

// A phrase as a sentence: first letter capitalised, a full stop at the end.
std::string AsSentence(std::string phrase);

} // namespace lumora
