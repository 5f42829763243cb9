#pragma once
// How the program reads: its pool of readers, where it waits, how long a read may take, and how
// many reads are waited for. The application owns one and installs it for its lifetime; the free
// functions of ReadWaiter.h act on the one installed. No imaging header here, so the application
// can hold one.
#include "reading/ReadWaiter.h"
#include "reading/ReaderProcess.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

namespace lumora {

class ReadingService {
public:
    ReadingService() = default;
    // The pool ends and reaps the readers it kept.
    ~ReadingService() = default;
    ReadingService(const ReadingService&) = delete;
    ReadingService& operator=(const ReadingService&) = delete;

    // The service reads use: the one installed, or else one made on first use (the document's
    // tests and the benchmarks have no application to install one) and kept until exit.
    static ReadingService& Current();

    // Installs a service as the current one until it goes; the one before comes back then.
    // Made and ended on the interface thread while no work runs.
    class Scope {
    public:
        explicit Scope(ReadingService& service);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        ReadingService* m_previous;
    };

    // Marks a read the user waits for as going on, for as long as it lives (ReadInProgress).
    class Reading {
    public:
        explicit Reading(ReadingService& service) : m_service(service) { ++m_service.m_reading; }
        ~Reading() { --m_service.m_reading; }
        Reading(const Reading&) = delete;
        Reading& operator=(const Reading&) = delete;

    private:
        ReadingService& m_service;
    };

    // See the free functions of the same names in ReadWaiter.h.
    void AwaitWork(const std::function<bool()>& ended, std::atomic<bool>& cancel,
                   const std::function<int()>& progress = {});
    void WorkWoke();
    void SetWaiter(ReadWaiter* waiter);
    void SetDeadline(std::chrono::milliseconds deadline);
    std::chrono::milliseconds Deadline() const { return m_deadline; }
    void WarmUp() { m_pool.Warm(); }
    bool WaitForReadyReaders(std::chrono::milliseconds bound);
    void DiscardWarm() { m_pool.DiscardWarm(); }
    bool ReadInProgress() const { return m_reading > 0; }
    std::uint64_t ReadsStarted() const { return m_pool.Started(); }

    ReaderPool& Pool() { return m_pool; }

private:
    ReaderPool m_pool;
    // Where the interface waits; work on other threads wakes it, and a wait without it, through
    // `m_woken`: each wake-up counts one more.
    std::mutex m_wake;
    std::condition_variable m_woken;
    std::uint64_t m_wakeUps = 0;
    ReadWaiter* m_waiter = nullptr;
    // The longest any read may take, whatever its notes say.
    std::chrono::milliseconds m_deadline{120000};
    int m_reading = 0;
};

} // namespace lumora
