#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace lumora {

inline constexpr std::size_t kMaxFolderFiles = 500;

// The names in `folder` matching "*.jpg" without regard to letter case, files
// and folders alike, in byte order of their names. Names are returned as the
// directory lists them (no folder part). Empty when the folder cannot be read.
std::vector<std::string> ListJpegNames(const std::string& folder);

// The process's current directory as an absolute path; symbolic links in it are
// resolved as the system reports it. Empty when it cannot be determined.
std::string CurrentDirectory();

// `name` as an absolute path that opens the same file: relative to the current directory,
// "." and repeated "/" dropped, ".." taken the way the kernel takes it (from where the path
// so far really leads, so "link/../x.jpg" names x.jpg beside the link's target), and
// symbolic links otherwise kept as named.
std::string AbsolutePath(const std::string& name);

// The folder part of an absolute path ("/" for a file at the root).
std::string FolderOf(const std::string& path);

// Joins a folder and a name with exactly one "/".
std::string JoinPath(const std::string& folder, const std::string& name);

// The neighbour rules shared by opening and browsing, in signed arithmetic.
constexpr std::int32_t NextIndex(std::int32_t current, std::int32_t count) {
    return current < count - 1 ? current + 1 : 0;
}
constexpr std::int32_t PreviousIndex(std::int32_t current, std::int32_t count) {
    return current > 0 ? current - 1 : count - 1;
}

} // namespace lumora
