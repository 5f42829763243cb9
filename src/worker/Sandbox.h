#pragma once
// The limits a reader process puts on itself before it sees a photo's bytes.
#include <cstdint>

namespace lumora::sandbox {

// Address space the reader may map: room for the largest photo Lumora accepts, decoded at
// 16 bits a channel, with the library's working copies and the copy handed back; never more
// than the machine has. 0 where an address-space limit cannot apply (AddressSanitizer builds).
std::uint64_t AddressSpaceLimit();

// No core files, the address-space limit and a processor-time limit (the program's wall-clock
// deadline comes first; this one stops a reader the program cannot reach); no file, memory files
// included, larger than the largest answer; a few descriptors.
void LimitResources();

// The largest memory file a reader may make: the answer for the largest photo Lumora accepts.
std::uint64_t FileSizeLimit();

// Leaves the host's files behind: a user namespace of its own with an empty, read-only root, so that
// no path resolves to anything, and a bound on its threads. False, with the reason in `why`, where
// the kernel offers no user namespaces; the seccomp filter is then the only wall.
bool Isolate(const char*& why);

// Loads every coder the policy allows while files may still be opened, so nothing needs
// opening later.
void PreloadCoders();

// A seccomp filter that leaves the process reading, computing, mapping memory, making memory
// files and talking over the sockets it has: opening files, executing, connecting, tracing
// and the like fail or end it. False when the kernel has no seccomp (the limits still hold).
// The signals, limits and descriptor commands it allows act on the reader alone. Loaded on every
// thread at once.
bool Confine();

} // namespace lumora::sandbox
