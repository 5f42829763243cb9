/*
 * Passes decoded bands from the decoder's thread to a writing thread through two buffers used in
 * turn. For each band the decoder calls Place, fills the memory and calls Done; Finish comes after
 * the last. A slot's pending flag says who owns its buffer, so the bytes themselves are touched
 * without the mutex.
 */
#include "protocol/BandedBitmapWriter.h"

#include "protocol/MemoryFile.h"

namespace lumora::wire {

BandWriter::BandWriter(int fd, std::uint64_t offset, std::size_t pitch, unsigned height, unsigned band)
    : m_fd(fd), m_offset(offset), m_pitch(pitch), m_height(height) {
    for (std::vector<std::uint8_t>& memory : m_memory)
        memory.resize(pitch * band);
    // Started last, once both buffers have their size.
    m_thread = std::thread([this] { Write(); });
}

// Bands still pending are written before the thread ends, as Write looks at m_ending only when its
// slot is empty.
BandWriter::~BandWriter() {
    {
        std::lock_guard lock(m_mutex);
        m_ending = true;
    }
    m_changed.notify_all();
    m_thread.join();
}

std::uint8_t* BandWriter::Place(unsigned, unsigned count) noexcept {
    std::unique_lock lock(m_mutex);
    Slot& slot = m_slots[m_next];
    m_changed.wait(lock, [&] { return !slot.pending || m_failed; });
    if (m_failed || std::size_t(count) * m_pitch > m_memory[m_next].size())
        return nullptr;
    return m_memory[m_next].data();
}

bool BandWriter::Done(unsigned first, unsigned count) noexcept {
    // Also keeps the subtraction below from wrapping.
    if (first + count > m_height)
        return false;
    {
        // With height 100 and pitch 300, rows 0 to 15 go 84 * 300 = 25200 bytes past m_offset.
        std::lock_guard lock(m_mutex);
        // Rows are stored bottom-up: the band's place in the file ends where the row above it
        // starts.
        m_slots[m_next] = Slot{true, m_offset + std::uint64_t(m_height - first - count) * m_pitch,
                               std::size_t(count) * m_pitch};
        m_next = 1 - m_next;
    }
    m_changed.notify_all();
    // A failed write shows up in a later Place or in Finish, not here.
    return true;
}

bool BandWriter::Finish() noexcept {
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [&] { return (!m_slots[0].pending && !m_slots[1].pending) || m_failed; });
    return !m_failed;
}

void BandWriter::Write() {
    unsigned turn = 0; // bands are written in the order they were decoded
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_changed.wait(lock, [&] { return m_slots[turn].pending || m_ending; });
        if (!m_slots[turn].pending)
            return;
        const Slot slot = m_slots[turn];
        lock.unlock();
        const bool written = WriteAll(m_fd, m_memory[turn].data(), slot.bytes, slot.at);
        lock.lock();
        // Cleared after a failure too; m_failed, once set, stays set.
        m_slots[turn].pending = false;
        m_failed = m_failed || !written;
        turn = 1 - turn;
        m_changed.notify_all();
    }
}

} // namespace lumora::wire
