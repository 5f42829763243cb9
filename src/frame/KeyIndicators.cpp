#include "frame/KeyIndicators.h"

#include <QGuiApplication>

#include <X11/XKBlib.h>

namespace lumora {

std::optional<LockKeys> QueryLockKeys()
{
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    Display* display = x11 ? x11->display() : nullptr;
    if (!display)
        return std::nullopt;
    // Ask by name: the indicator bit numbers differ between keyboard maps.
    auto named = [display](const char* name) {
        Bool on = False;
        const Atom atom = XInternAtom(display, name, True);
        if (atom == None || !XkbGetNamedIndicator(display, atom, nullptr, &on, nullptr, nullptr))
            return false;
        return on == True;
    };
    return LockKeys{named("Caps Lock"), named("Num Lock"), named("Scroll Lock")};
}

} // namespace lumora
