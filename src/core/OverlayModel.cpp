/*
 * Keeps a 0 or 1 per client pixel and a count of the ones, which must stay in step because Clear
 * and ClearRect stop early when it is zero. ToggleBand gets a frame's four sides from BandRects,
 * already clipped, and flips every second pixel in each row of them. Until Resize gives the model
 * an area it is 0 x 0 and bands come out empty.
 */
#include "core/OverlayModel.h"

#include <algorithm>

namespace lumora {

void OverlayModel::Resize(int width, int height) {
    m_width = std::max(width, 0);
    m_height = std::max(height, 0);
    m_bits.assign(static_cast<std::size_t>(m_width) * static_cast<std::size_t>(m_height), 0);
    m_setCount = 0;
}

void OverlayModel::Clear() {
    if (m_setCount == 0)
        return;
    std::fill(m_bits.begin(), m_bits.end(), 0);
    m_setCount = 0;
}

void OverlayModel::ClearRect(const Rect& r) {
    const int left = std::clamp(r.left, 0, m_width), right = std::clamp(r.right, 0, m_width);
    const int top = std::clamp(r.top, 0, m_height), bottom = std::clamp(r.bottom, 0, m_height);
    for (int y = top; y < bottom && m_setCount > 0; ++y) {
        std::uint8_t* row = m_bits.data() + Index(0, y);
        for (int x = left; x < right; ++x) {
            m_setCount -= row[x];
            row[x] = 0;
        }
    }
}

Rect OverlayModel::Normalized(const Rect& r) {
    return {std::min(r.left, r.right), std::min(r.top, r.bottom), std::max(r.left, r.right),
            std::max(r.top, r.bottom)};
}

std::vector<Rect> OverlayModel::BandRects(const Rect& rect, int t) const {
    const Rect r = Normalized(rect);
    std::vector<Rect> sides;
    if (r.Width() == 0 || r.Height() == 0)
        return sides;
    // Top and bottom run the full width; left and right fill between them.
    const std::int32_t innerTop = std::min(r.top + t, r.bottom);
    // The max keeps the sides from overlapping on a thin rectangle, where a pixel toggled twice
    // would drop out of the frame. With top 0, bottom 3 and t 2, the top side takes rows 0 and 1,
    // the bottom side row 2, and nothing is left between.
    const std::int32_t innerBottom = std::max(r.bottom - t, innerTop);
    const std::int32_t innerLeft = std::min(r.left + t, r.right);
    const std::int32_t innerRight = std::max(r.right - t, innerLeft);
    const Rect parts[] = {
        {r.left, r.top, r.right, innerTop},
        {r.left, innerBottom, r.right, r.bottom},
        {r.left, innerTop, innerLeft, innerBottom},
        {innerRight, innerTop, r.right, innerBottom},
    };
    for (Rect p : parts) {
        p.left = std::clamp(p.left, 0, m_width);
        p.right = std::clamp(p.right, 0, m_width);
        p.top = std::clamp(p.top, 0, m_height);
        p.bottom = std::clamp(p.bottom, 0, m_height);
        if (!p.IsEmpty())
            sides.push_back(p);
    }
    return sides;
}

void OverlayModel::ToggleBand(const Rect& r, int thickness) {
    for (const Rect& p : BandRects(r, thickness)) {
        for (int y = p.top; y < p.bottom; ++y) {
            std::uint8_t* row = m_bits.data() + Index(0, y);
            // Starts at the first column where x + y is even: for left 3 and y 2 that is 4. The
            // parity comes from client coordinates, not from the band, so overlapping frames
            // cancel pixel by pixel.
            for (int x = p.left + ((p.left + y) & 1); x < p.right; x += 2) {
                row[x] ^= 1;
                if (row[x])
                    ++m_setCount;
                else
                    --m_setCount;
            }
        }
    }
}

} // namespace lumora
