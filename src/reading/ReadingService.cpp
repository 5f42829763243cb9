/*
 * Lets a thread wait for work done on other threads, and gives the free functions the service they
 * act on. A wait first blocks briefly on a condition variable, then passes to the application's
 * waiter if there is one; WorkWoke() reaches both. The mutex guards the wake-up count and the
 * waiter pointer, while the installed service is an atomic pointer.
 */
#include "reading/ReadingService.h"

#include <algorithm>
#include <thread>

namespace lumora {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Work that ends within this involves the interface not at all.
constexpr milliseconds kQuickWork{10};

// Read from the threads that wake a wait, so atomic.
std::atomic<ReadingService*> g_installed{nullptr};

} // namespace

ReadingService& ReadingService::Current() {
    if (ReadingService* installed = g_installed.load())
        return *installed;
    // Made only where no application installs one: the tests and the benchmarks.
    static ReadingService fallback;
    return fallback;
}

// Remembers the service it replaces, so scopes nest and must end in reverse order.
ReadingService::Scope::Scope(ReadingService& service) : m_previous(g_installed.exchange(&service)) {}

ReadingService::Scope::~Scope() {
    g_installed.store(m_previous);
}

void ReadingService::AwaitWork(const std::function<bool()>& ended, std::atomic<bool>& cancel,
                               const std::function<int()>& progress) {
    std::unique_lock lock(m_wake);
    const auto grace = Clock::now() + kQuickWork;
    for (;;) {
        // Read before `ended` is asked. Work that ends between the question and the wait raises
        // the count, so the wait returns at once instead of missing the wake-up.
        const std::uint64_t seen = m_wakeUps;
        lock.unlock();
        if (ended())
            return;
        lock.lock();
        ReadWaiter* waiter = m_waiter;
        if (waiter && Clock::now() >= grace) {
            // Released before the waiter takes over: WorkWoke() needs this mutex, and holding it
            // would block the very threads that end the wait.
            lock.unlock();
            waiter->Wait(ended, cancel, progress);
            return;
        }
        if (waiter)
            m_woken.wait_until(lock, grace, [&] { return m_wakeUps != seen; });
        else
            m_woken.wait(lock, [&] { return m_wakeUps != seen; });
    }
}

void ReadingService::WorkWoke() {
    std::lock_guard lock(m_wake);
    ++m_wakeUps;
    m_woken.notify_all();
    // Called under the mutex, so once SetWaiter() has returned no thread is still inside Wake() of
    // the waiter it replaced.
    if (m_waiter)
        m_waiter->Wake();
}

void ReadingService::SetWaiter(ReadWaiter* waiter) {
    std::lock_guard lock(m_wake);
    m_waiter = waiter;
}

void ReadingService::SetDeadline(milliseconds deadline) {
    // Zero or a negative time becomes 1 ms.
    m_deadline = std::max(deadline, milliseconds(1));
}

bool ReadingService::WaitForReadyReaders(milliseconds bound) {
    const auto until = Clock::now() + bound;
    m_pool.Warm();
    // The bound is checked between rounds, so the readers are asked at least once even with a
    // bound of zero, and the last round may run a little past it.
    while (!m_pool.WarmReady(milliseconds(10))) {
        if (Clock::now() >= until)
            return false;
        std::this_thread::sleep_for(milliseconds(5)); // one that ended says so at once
    }
    return true;
}

void AwaitWork(const std::function<bool()>& ended, std::atomic<bool>& cancel, const std::function<int()>& progress) {
    ReadingService::Current().AwaitWork(ended, cancel, progress);
}

void WorkWoke() {
    ReadingService::Current().WorkWoke();
}

void SetReadWaiter(ReadWaiter* waiter) {
    ReadingService::Current().SetWaiter(waiter);
}

void SetReadDeadline(std::chrono::milliseconds deadline) {
    ReadingService::Current().SetDeadline(deadline);
}

std::chrono::milliseconds ReadDeadline() {
    return ReadingService::Current().Deadline();
}

void WarmUpReader() {
    ReadingService::Current().WarmUp();
}

bool WaitForReadyReaders(std::chrono::milliseconds bound) {
    return ReadingService::Current().WaitForReadyReaders(bound);
}

void DiscardWarmReader() {
    ReadingService::Current().DiscardWarm();
}

bool ReadInProgress() {
    return ReadingService::Current().ReadInProgress();
}

std::uint64_t ReadsStarted() {
    return ReadingService::Current().ReadsStarted();
}

} // namespace lumora
