/*
 * Reads the lock keys' state over the X connection Qt already holds, and gives an empty result
 * when there is no application object or no such connection.
 */
#include "frame/KeyIndicators.h"

#include <QGuiApplication>

#include <X11/XKBlib.h>

namespace lumora {

std::optional<LockKeys> QueryLockKeys() {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    Display* display = x11 ? x11->display() : nullptr;
    if (!display)
        return std::nullopt;
    // Ask by name: the indicator bit numbers differ between keyboard maps.
    static const Atom atoms[] = {XInternAtom(display, "Caps Lock", False),
                                 XInternAtom(display, "Num Lock", False),
                                 XInternAtom(display, "Scroll Lock", False)};
    bool on[3] = {};
    for (int i = 0; i < 3; ++i) {
        Bool state = False;
        // The call returns False when the keyboard has no indicator of that name, so such a key
        // reads as off.
        on[i] = XkbGetNamedIndicator(display, atoms[i], nullptr, &state, nullptr, nullptr) && state == True;
    }
    return LockKeys{on[0], on[1], on[2]};
}

} // namespace lumora
