#pragma once
// Where the working image of the photo on screen comes from, and the read that may already be
// getting it: how a photo on screen becomes one that can be edited. The document asks it once the
// photo is painted; it changes when another photo is shown, or when the photo proves not editable.
#include "imaging/Problem.h"

#include <memory>
#include <string>

namespace lumora {

class ReadAhead;

class WorkingImageSource {
public:
    enum class Way {
        ReadFile,    // MagickCore reads the file in a reader; the display bitmap serves if it cannot
        FromBitmap,  // the display bitmap's pixels are the working image's: the reader decoded the
                     // file whole, or as MagickCore would
        NotEditable, // neither could make one: Why() says why, and every edit asked for is told so
    };

    WorkingImageSource();
    ~WorkingImageSource();
    WorkingImageSource(const WorkingImageSource&) = delete;
    WorkingImageSource& operator=(const WorkingImageSource&) = delete;

    // A photo was opened: the working image comes `way`, from `started` when that read (started
    // beside the open, of the same file) is given.
    void Opened(Way way, std::unique_ptr<ReadAhead> started);
    // A photo was browsed to: its display bitmap came from `shownFrom` (a read of the bitmap only),
    // and its working image is read from the file once the photo is on screen.
    void Browsed(std::unique_ptr<ReadAhead> shownFrom);
    // No photo: no read goes on for one.
    void Forget();
    // Neither way gave a working image: said once, and then for every edit asked for.
    void NotEditable(Problem why) {
        m_way = Way::NotEditable;
        m_why = std::move(why);
    }

    Way way() const { return m_way; }
    const Problem& Why() const { return m_why; }
    // The read to take the working image of the file at `path` from, if one is going on (after a
    // browse, started now, at low priority). `sameFile` is false when the file was replaced since the
    // photo on screen was read from it: the working image then shows what is edited. Once only.
    std::unique_ptr<ReadAhead> TakeRead(const std::string& path, bool& sameFile);

private:
    Way m_way = Way::ReadFile;
    Problem m_why;
    std::unique_ptr<ReadAhead> m_started;   // the working image's read, started with the open
    std::unique_ptr<ReadAhead> m_shownFrom; // the read the browsed photo's bitmap came from
};

} // namespace lumora
