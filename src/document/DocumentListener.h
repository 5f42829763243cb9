#pragma once

namespace lumora {

// What the document announces, on the interface thread, as it happens. A listener notes what it
// must redo (a repaint, a refit) and reads the document's accessors at most; it asks for no work.
class DocumentListener {
public:
    // The photo on screen changed: a new Revision().
    virtual void PhotoChanged() {}
    // A first look at the photo being opened came (Preview()), or went without its photo.
    virtual void FirstLookChanged() {}

protected:
    ~DocumentListener() = default;
};

} // namespace lumora
