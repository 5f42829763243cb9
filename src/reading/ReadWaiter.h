#pragma once
// How the program waits for its reader processes and its long edits: the work runs on threads of
// its own and says when it has ended; the reading layer knows no user interface, the application
// does. No imaging header here, so the application can include it.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>

namespace lumora {

class ReadWaiter {
public:
    virtual ~ReadWaiter() = default;
    // Waits on the interface thread until `ended()` holds, the interface alive meanwhile. `ended`
    // runs on this thread, at first and after every Wake(). The user's cancel sets `cancel`: the
    // work sees it and ends. `progress`, when given, says in per mille how far the work has got.
    virtual void Wait(const std::function<bool()>& ended, std::atomic<bool>& cancel,
                      const std::function<int()>& progress) = 0;
    // From any thread: what a wait waits for may have changed; its `ended` is asked again.
    virtual void Wake() = 0;
};

// The functions below act on the current ReadingService (ReadingService.h): the application's,
// or, without one, a default made on first use.

// Waits for work running on another thread, which calls WorkWoke() once it has ended (or has
// something for the waiting thread): through the application's waiter, or, with none, by blocking
// this thread until then.
void AwaitWork(const std::function<bool()>& ended, std::atomic<bool>& cancel,
               const std::function<int()>& progress = {});
// Called by work, from any thread, once what a waiter's `ended` asks may have changed.
void WorkWoke();

// Where the application waits; with none set, reads block until done or the deadline.
void SetReadWaiter(ReadWaiter* waiter);
// The wall-clock time a reader has before it is stopped and the file reported as too slow.
void SetReadDeadline(std::chrono::milliseconds deadline);
std::chrono::milliseconds ReadDeadline();

// Starts a reader ahead of need, so the first open does not wait for the libraries to come up.
void WarmUpReader();
// Starts them, and waits until each has come up (it says so: confined, waiting for its request)
// or `bound` has passed; false then.
bool WaitForReadyReaders(std::chrono::milliseconds bound);
// Ends the reader kept ahead of need (the next read starts a fresh one, looked for anew).
void DiscardWarmReader();

// True while a read is waiting for its reader: the document starts no other meanwhile.
bool ReadInProgress();
// How many files have been handed to a reader so far (a read ahead and a first look count too).
std::uint64_t ReadsStarted();

} // namespace lumora
