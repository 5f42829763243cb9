#pragma once
// The reader's side of a bitmap decoded in bands (wire::WriteBitmapDecodedInBands): each band goes
// into the memory file on a thread of its own while the decoder makes the next.
#include "imaging/RowBands.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace lumora::wire {

// Two bands' memory, one being decoded into while the other is written into the memory file on a
// thread of its own; a band's memory is given out again only once its write is done. Bands of at
// most `band` rows of `pitch` bytes, stored bottom-up from `offset` as the bitmap's `height` rows.
// Throws when there is no memory or no thread for it.
class BandWriter final : public RowBands {
public:
    BandWriter(int fd, std::uint64_t offset, std::size_t pitch, unsigned height, unsigned band);
    ~BandWriter();
    BandWriter(const BandWriter&) = delete;
    BandWriter& operator=(const BandWriter&) = delete;

    std::uint8_t* Place(unsigned first, unsigned count) noexcept override;
    bool Done(unsigned first, unsigned count) noexcept override;
    // Waits for the last writes; false when one failed.
    bool Finish() noexcept;

private:
    struct Slot {
        bool pending = false;
        std::uint64_t at = 0;
        std::size_t bytes = 0;
    };

    void Write();

    const int m_fd;
    const std::uint64_t m_offset;
    const std::size_t m_pitch;
    const unsigned m_height;
    std::vector<std::uint8_t> m_memory[2];
    Slot m_slots[2];
    unsigned m_next = 0;
    bool m_failed = false, m_ending = false;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::thread m_thread;
};

} // namespace lumora::wire
