#pragma once
#include <string>
#include <vector>

namespace lumora {

// The most recently opened photos, newest first. Paths are absolute and compared exactly:
// this platform's file systems tell letter case apart.
class RecentFileList {
public:
    explicit RecentFileList(int size = 4, int maxDisplayLength = 30);

    void Add(const std::string& path);
    void Remove(int index);
    void Clear() { m_entries.clear(); }

    int Size() const { return m_size; }
    const std::vector<std::string>& Entries() const { return m_entries; }
    bool IsEmpty() const { return m_entries.empty(); }

    // Menu text of entry index: "&1 name", the name shortened and its "&" doubled.
    std::string MenuText(int index, const std::string& currentDir) const;
    std::string DisplayName(int index, const std::string& currentDir) const;

private:
    int m_size;
    int m_maxDisplayLength;
    std::vector<std::string> m_entries;
};

// Shortens an absolute path to at most maxLength characters by leaving out folders after the
// root ("/.../photos/a.jpg"); the file name is always kept whole.
std::string AbbreviatePath(const std::string& path, int maxLength);

} // namespace lumora
