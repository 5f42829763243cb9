/*
 * Lists the JPEG names of a folder and does the path arithmetic around it. AbsolutePath rebuilds a
 * name part by part and asks the file system about the path just at "..", so symbolic links
 * otherwise stay as named. CurrentDirectory supplies the base for relative names, JoinPath the
 * separator.
 */
#include "document/FolderList.h"

#include "core/Text.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <dirent.h>
#include <memory>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace lumora {
namespace {

bool HasJpgExtension(std::string_view name) {
    return name.size() >= 4 && EqualsIgnoringCase(name.substr(name.size() - 4), ".jpg");
}

// unique_ptr does not call its deleter for null, so a failed opendir never reaches closedir.
struct DirCloser {
    void operator()(DIR* d) const noexcept { closedir(d); }
};

} // namespace

std::vector<std::string> ListJpegNames(const std::string& folder) {
    std::vector<std::string> names;
    std::unique_ptr<DIR, DirCloser> dir(opendir(folder.c_str()));
    if (!dir)
        return names;
    while (const dirent* entry = readdir(dir.get()))
        if (HasJpgExtension(entry->d_name))
            names.emplace_back(entry->d_name);
    // readdir promises no order; sorting keeps an entry's neighbours the same from one listing to
    // the next.
    std::sort(names.begin(), names.end());
    return names;
}

std::string CurrentDirectory() {
    std::string buffer(256, '\0');
    while (!getcwd(buffer.data(), buffer.size())) {
        // ERANGE means the path did not fit, so the buffer doubles from 256 to 512 and on; another
        // error ends the search.
        if (errno != ERANGE || buffer.size() > (1u << 20))
            return {};
        buffer.resize(buffer.size() * 2);
    }
    buffer.resize(buffer.find('\0'));
    return buffer;
}

std::string AbsolutePath(const std::string& name) {
    std::string path = name;
    if (path.empty() || path.front() != '/')
        path = JoinPath(CurrentDirectory(), name);
    std::string result; // "" stands for the root
    std::size_t at = 0;
    while (at <= path.size()) {
        std::size_t end = path.find('/', at);
        if (end == std::string::npos)
            end = path.size();
        const std::string_view part(path.data() + at, end - at);
        at = end + 1;
        if (part.empty() || part == ".")
            continue;
        if (part == "..") {
            // The parent of where the path so far leads, not of its last name. Where it leads
            // nowhere the ".." stays, so the open fails as the kernel's would.
            char* real = realpath(result.empty() ? "/" : result.c_str(), nullptr);
            struct stat info {};
            if (!real || stat(real, &info) != 0 || !S_ISDIR(info.st_mode)) {
                std::free(real);
                result += "/..";
                continue;
            }
            result = real;
            std::free(real);
            // If /a/link leads to /b/c, "/a/link/.." arrives here as "/b/c" and is cut to "/b".
            // The root's slash at 0 leaves "", its form in this loop.
            const std::size_t slash = result.rfind('/');
            result.resize(slash == std::string::npos ? 0 : slash);
            continue;
        }
        result += '/';
        result += part;
    }
    return result.empty() ? "/" : result;
}

std::string FolderOf(const std::string& path) {
    // A bare name has no folder part, so it is taken to lie in the current directory.
    return path.find('/') == std::string::npos ? CurrentDirectory() : FolderPart(path, {});
}

std::string JoinPath(const std::string& folder, const std::string& name) {
    if (!folder.empty() && folder.back() == '/')
        return folder + name;
    return folder + "/" + name;
}

} // namespace lumora
