#pragma once
// The limits a reader process puts on itself before it sees a photo's bytes.
#include <cstdint>

namespace lumora::sandbox {

// Address space the reader may map: room for the largest photo Lumora accepts, decoded at
// 16 bits a channel, with the library's working copies and the copy handed back; never more
// than the machine has. 0 where an address-space limit cannot apply (AddressSanitizer builds).
std::uint64_t AddressSpaceLimit();

// No core files, the address-space limit and a processor-time limit (the program's wall-clock
// deadline comes first; this one stops a reader the program cannot reach).
void LimitResources();

// Loads every coder the policy allows while files may still be opened, so nothing needs
// opening later.
void PreloadCoders();

// A seccomp filter that leaves the process reading, computing, mapping memory, making memory
// files and talking over the sockets it has: opening files, executing, connecting, tracing
// and the like fail or end it. False when the kernel has no seccomp (the limits still hold).
bool Confine();

} // namespace lumora::sandbox
