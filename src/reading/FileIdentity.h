#pragma once
#include <string>
#include <sys/types.h>

namespace lumora {

// What tells one version of a file from another: a file replaced or rewritten since differs in
// at least one of these.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = -1;
    long long modified = 0; // nanoseconds
    long long changed = 0;  // nanoseconds
    bool operator==(const FileIdentity&) const = default;
};
// The identity of an open file, or of the file a path leads to now; false when there is none.
bool IdentityOf(int fd, FileIdentity& identity);
bool IdentityOf(const std::string& path, FileIdentity& identity);

} // namespace lumora
