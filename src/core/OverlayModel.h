#pragma once
#include "core/SelectionState.h"

#include <cstdint>
#include <vector>

namespace lumora {

// What the selection frames have done to the screen: one bit per client pixel, set where the
// photo shows inverted. A frame toggles the pixels of its band in a one-pixel checkerboard, so
// drawing the same frame twice restores the screen, and drawing a frame over the last one
// toggles only their symmetric difference.
class OverlayModel {
public:
    void Resize(int width, int height);
    void Clear();
    // The screen was repainted there: nothing shows inverted any more.
    void ClearRect(const Rect& r);

    int Width() const { return m_width; }
    int Height() const { return m_height; }
    bool IsSet(int x, int y) const { return m_bits[Index(x, y)] != 0; }
    bool IsEmpty() const { return m_setCount == 0; }

    // Toggles the checkerboard pixels of the band of thickness t inside r, clipped to the client
    // area. A rectangle with left > right or top > bottom is taken with its corners swapped.
    void ToggleBand(const Rect& r, int thickness);

    // The bounding boxes of a band's four sides, clipped; empty ones left out.
    std::vector<Rect> BandRects(const Rect& r, int thickness) const;

    friend bool operator==(const OverlayModel&, const OverlayModel&) = default;

    static constexpr bool IsPatternPixel(int x, int y) { return ((x + y) & 1) == 0; }
    static Rect Normalized(const Rect& r);

private:
    std::size_t Index(int x, int y) const {
        return static_cast<std::size_t>(y) * static_cast<std::size_t>(m_width) + static_cast<std::size_t>(x);
    }

    int m_width = 0, m_height = 0;
    std::size_t m_setCount = 0;
    std::vector<std::uint8_t> m_bits;
};

// The crop box around (x, y) with unit u: 4u x 6u on a portrait photo, 6u x 4u otherwise.
constexpr Rect CropBoxAround(std::int32_t x, std::int32_t y, std::int32_t u, bool portrait) {
    return portrait ? Rect{x - 2 * u, y - 3 * u, x + 2 * u, y + 3 * u}
                    : Rect{x - 3 * u, y - 2 * u, x + 3 * u, y + 2 * u};
}

inline constexpr int kCropFrameThickness = 2;
inline constexpr int kRedEyeFrameThickness = 1;

} // namespace lumora
