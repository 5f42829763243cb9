#pragma once
// A reader process as an object: the socket it answers on and its process id, ended and reaped
// when the object goes, whatever way the code that held it took. The pool keeps two started
// ahead of need, and reaps those ended without waiting for them on the interface thread.
#include "core/FileDescriptor.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

namespace lumora {

class ReaderProcess {
public:
    ReaderProcess() = default;
    // Starts `executable` serving one request on its socket; an empty object when it cannot.
    static ReaderProcess Spawn(const std::string& executable);
    ~ReaderProcess() { EndAndReap(); }
    ReaderProcess(ReaderProcess&& other) noexcept;
    ReaderProcess& operator=(ReaderProcess&& other) noexcept;
    ReaderProcess(const ReaderProcess&) = delete;
    ReaderProcess& operator=(const ReaderProcess&) = delete;

    explicit operator bool() const noexcept { return m_pid > 0; }
    pid_t Pid() const noexcept { return m_pid; }
    int Socket() const noexcept { return m_socket.Get(); }
    // Kills the process (one that answered nonsense may still run) and waits for it: true when it
    // had been stopped for using up its processor time. Empty afterwards.
    bool EndAndReap() noexcept;
    // Kills it (one that answered ends by itself: this only makes sure) and closes its socket; it
    // is reaped when the object goes.
    void Signal() noexcept;
    // Kills it and hands over its pid, to be reaped without waiting (ReaderPool::Retire).
    pid_t Kill() noexcept;

private:
    ReaderProcess(pid_t pid, UniqueFd socket) : m_pid(pid), m_socket(std::move(socket)) {}
    pid_t m_pid = -1;
    UniqueFd m_socket;
};

// The readers of this program: started ahead of need, taken one a read, and those ended reaped.
class ReaderPool {
public:
    ~ReaderPool();
    // Two kept ready: an open reads the photo and, beside it, a first look at it.
    void Warm();
    // Whether each reader kept ready has said it is (its note waits in the socket, unread),
    // waiting up to `wait` for each.
    bool WarmReady(std::chrono::milliseconds wait) const;
    // Ends those kept ready; the executable is looked for anew (LUMORA_READER may have changed).
    void DiscardWarm();
    // A reader for a request: one kept ready, or a fresh one when `fresh` (those kept ready are for
    // the reads the user waits for). Empty when none can be started.
    ReaderProcess Take(bool fresh);
    // Ends a reader without waiting for it on this thread; it is reaped later.
    void Retire(ReaderProcess& reader);
    // Why no reader could be had.
    const char* WhyNone() const;
    // How many requests have been handed to a reader (a read ahead and a first look count too).
    void CountStarted() { ++m_started; }
    std::uint64_t Started() const { return m_started; }

private:
    ReaderProcess Spawn();
    void ReapRetired();

    std::string m_executable;
    bool m_searched = false;
    ReaderProcess m_warm[2];
    std::vector<pid_t> m_retired;
    std::atomic<std::uint64_t> m_started = 0;
};

} // namespace lumora
