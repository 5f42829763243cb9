#pragma once
#include <optional>

namespace lumora {

struct LockKeys {
    bool caps = false, num = false, scroll = false;
};

// The toggle state of the lock keys, from the X server; nothing where the platform is not X11.
std::optional<LockKeys> QueryLockKeys();

} // namespace lumora
