/*
 * Keeps a list of recently used paths and turns its entries into menu labels. Add puts a path at
 * the front and drops what falls past the size limit. MenuText numbers the text from DisplayName,
 * which shortens a path through AbbreviatePath unless the file lies in the current folder.
 */
#include "core/RecentFileList.h"

#include <algorithm>

namespace lumora {

RecentFileList::RecentFileList(int size, int maxDisplayLength)
    : m_size(size), m_maxDisplayLength(maxDisplayLength) {}

void RecentFileList::Add(const std::string& path) {
    if (path.empty())
        return;
    // The old entry goes first, so opening a photo again moves it to the front instead of listing
    // it twice.
    auto it = std::find(m_entries.begin(), m_entries.end(), path);
    if (it != m_entries.end())
        m_entries.erase(it);
    m_entries.insert(m_entries.begin(), path);
    if (static_cast<int>(m_entries.size()) > m_size)
        m_entries.resize(static_cast<std::size_t>(m_size));
}

void RecentFileList::Remove(int index) {
    if (index >= 0 && index < static_cast<int>(m_entries.size()))
        m_entries.erase(m_entries.begin() + index);
}

std::string AbbreviatePath(const std::string& path, int maxLength) {
    const auto length = static_cast<int>(path.size());
    if (length <= maxLength)
        return path;
    const std::size_t slash = path.rfind('/');
    const std::string fileName = slash == std::string::npos ? path : path.substr(slash + 1);
    // "/..." plus "/name" must fit, else the name alone.
    if (maxLength < 5 + static_cast<int>(fileName.size()))
        return fileName;
    // Drop leading folders until "/..." and the rest fit.
    std::size_t cut = path.find('/', 1);
    // With maxLength 18, "/home/me/photos/a.jpg" first leaves 4 + 16 = 20 characters, then 4 + 13
    // = 17, giving "/.../photos/a.jpg".
    while (cut != std::string::npos && 4 + static_cast<int>(path.size() - cut) > maxLength)
        cut = path.find('/', cut + 1);
    if (cut == std::string::npos)
        return fileName;
    return "/..." + path.substr(cut);
}

std::string RecentFileList::DisplayName(int index, const std::string& currentDir) const {
    // An index outside the list throws std::out_of_range, a negative one too, as the cast makes it
    // huge.
    const std::string& path = m_entries.at(static_cast<std::size_t>(index));
    const std::size_t slash = path.rfind('/');
    std::string name;
    if (slash != std::string::npos && path.substr(0, slash == 0 ? 1 : slash) == currentDir)
        name = path.substr(slash + 1);
    else
        name = AbbreviatePath(path, m_maxDisplayLength);
    std::string doubled;
    for (char c : name) {
        doubled += c;
        if (c == '&')
            doubled += '&';
    }
    return doubled;
}

std::string RecentFileList::MenuText(int index, const std::string& currentDir) const {
    // This "&" is added after the doubling, so it stays single.
    return "&" + std::to_string(index + 1) + " " + DisplayName(index, currentDir);
}

} // namespace lumora
