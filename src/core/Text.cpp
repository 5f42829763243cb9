/*
 * Compares and searches text without regard to case, splits paths at their last "/" and finishes
 * phrases as sentences.
 */
#include "core/Text.h"

#include <algorithm>
#include <cctype>

namespace lumora {
namespace {

// Taken as unsigned char because std::tolower is undefined for negative values other than EOF.
bool SameLetter(unsigned char a, unsigned char b) {
    return std::tolower(a) == std::tolower(b);
}

} // namespace

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), SameLetter);
}

bool ContainsIgnoringCase(std::string_view text, std::string_view part) {
    return std::search(text.begin(), text.end(), part.begin(), part.end(), SameLetter) != text.end();
}

// The result points into the caller's characters and is valid only while they are. A path ending
// in "/" gives an empty name.
std::string_view BaseName(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string FolderPart(const std::string& path, const std::string& none) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return none;
    // Cutting "/a.jpg" at its slash would leave an empty folder.
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string AsSentence(std::string phrase) {
    if (phrase.empty())
        return phrase;
    phrase[0] = char(std::toupper(static_cast<unsigned char>(phrase[0])));
    if (phrase.back() != '.')
        phrase += '.';
    return phrase;
}

} // namespace lumora
