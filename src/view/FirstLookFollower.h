#pragma once
// Which photo the screen shows a first look at, so that the photo itself, when it takes the look's
// place in the window fitted to it, keeps the boxes drawn over the look instead of a repaint
// clearing them.
#include <QSize>

namespace lumora {

class FirstLookFollower {
public:
    // The screen shows a first look at a photo of `photo`'s size.
    void Looking(QSize photo) { m_of = photo; }
    // No look is shown any more; `photo` is the size of the photo shown (empty: none). True once,
    // when that photo is the one the look was of.
    bool TakesPlaceOfLook(QSize photo) {
        const bool same = !m_of.isEmpty() && m_of == photo;
        m_of = QSize();
        return same;
    }
    void Forget() { m_of = QSize(); }

private:
    QSize m_of;
};

} // namespace lumora
