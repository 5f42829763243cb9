#pragma once
// Reading a photo before it is asked for: the next one in the direction the user browses, and the
// working image of a photo being opened while its display bitmap is decoded. A reader process
// decodes the file; a thread of this process rebuilds the answer, so that taking it costs nothing
// once it is in.
#include "imaging/ReadResults.h"
#include "reading/FileIdentity.h"

#include <atomic>
#include <memory>
#include <chrono>
#include <future>
#include <string>
#include <sys/types.h>

namespace lumora {

template <typename T>
class WorkAside;


// What was read ahead: the working image, or (asked for a bitmap) only the 24-bit display
// bitmap Synchronize would make of it, which is a third of its size.
struct PrefetchedPhoto {
    ImagePtr image;    // asked for the image
    BitmapPtr bitmap;  // asked for a bitmap
    JpegEncoding jpeg; // how a JPEG was encoded, as far as its header tells
};

// Behind: a core is given to the read only when nothing else wants it. Now: the user waits for it.
enum class ReadPriority { Behind, Now };

class ReadAhead {
public:
    // Opens the file and hands it to a reader now; a file that cannot be opened is the result.
    // `bitmap`: the display bitmap of the working image, not the image. `ready`: with a reader
    // kept ready, when no read the user waits for needs it now; else with one of its own.
    ReadAhead(const std::string& path, bool bitmap, bool ready = false, ReadPriority priority = ReadPriority::Behind);
    // Stops the read when it is still running; within milliseconds, also while its answer is copied.
    ~ReadAhead();
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;

    const std::string& Path() const { return m_path; }
    // The identity of the file as it was opened for this read.
    const FileIdentity& Identity() const { return m_identity; }
    // The file at the path is still the one read: same path, same identity.
    bool StillTheFileAt(const std::string& path) const;
    // The result; waits for it, through the read waiter, when it is not in yet (Escape there
    // cancels). Once only.
    Result<PrefetchedPhoto> Take();
    // Nobody wants the result any more: the read stops, a Take() waiting for it returns Cancelled.
    void Cancel() { m_cancel = true; }
    // The reader has answered: its answer is being copied, or is in.
    bool Answered() const { return m_answered; }
    // The result is in: Take() would not wait.
    bool IsIn() const;

private:
    std::string m_path;
    FileIdentity m_identity;
    std::atomic<bool> m_cancel{false};
    std::atomic<bool> m_answered{false};
    Problem m_failed; // a read that could not start
    std::unique_ptr<WorkAside<Result<PrefetchedPhoto>>> m_work;
};

} // namespace lumora
