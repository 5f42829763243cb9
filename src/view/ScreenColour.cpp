#include "view/ScreenColour.h"

#include "colour/ColourTransforms.h"

#include <QGuiApplication>
#include <QtGui/qguiapplication_platform.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include <xcb/xcb.h>

namespace lumora {
namespace {

struct FreeDeleter {
    void operator()(void* p) const noexcept { std::free(p); }
};
template <typename T>
using Reply = std::unique_ptr<T, FreeDeleter>;

// The bytes of the first screen's _ICC_PROFILE. The atom is asked for only if it exists: without a
// colour manager that is one round trip, and no property is read.
std::vector<std::uint8_t> ReadX11Profile() {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
    if (!connection || xcb_connection_has_error(connection))
        return {};
    static constexpr char kName[] = "_ICC_PROFILE";
    const Reply<xcb_intern_atom_reply_t> atom(xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 1, std::uint16_t(std::strlen(kName)), kName), nullptr));
    if (!atom || atom->atom == XCB_ATOM_NONE)
        return {};
    const xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
    if (!screens.rem)
        return {};
    // At most 16 MiB, in the 32-bit units the request counts in.
    const Reply<xcb_get_property_reply_t> property(xcb_get_property_reply(
        connection,
        xcb_get_property(connection, 0, screens.data->root, atom->atom, XCB_GET_PROPERTY_TYPE_ANY, 0, (16u << 20) / 4),
        nullptr));
    if (!property || property->format != 8)
        return {};
    const int length = xcb_get_property_value_length(property.get());
    const auto* value = static_cast<const std::uint8_t*>(xcb_get_property_value(property.get()));
    if (length <= 0 || !value)
        return {};
    return std::vector<std::uint8_t>(value, value + length);
}

} // namespace

const std::vector<std::uint8_t>& ScreenProfile() {
    static const std::vector<std::uint8_t> profile = UsableTargetProfile(ReadX11Profile());
    return profile;
}

} // namespace lumora
