#pragma once
// How the program waits for its reader processes and its long edits: the reading layer knows no
// user interface, the application does. No imaging header here, so the application can include it.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>

namespace lumora {

class ReadWaiter {
public:
    virtual ~ReadWaiter() = default;
    // A read has begun to wait: from here to End, input must start nothing new.
    virtual void Begin() = 0;
    // Called every few milliseconds while waiting: keep the window painted, and show that the
    // program is busy once the wait is noticeable. False cancels the read.
    virtual bool KeepWaiting(std::chrono::milliseconds waited) = 0;
    // The wait is over (only after Begin).
    virtual void End() = 0;
    // Work that knows how far it has got says so, in per mille, before each KeepWaiting.
    virtual void ShowProgress(int permille, std::chrono::milliseconds waited) {
        (void)permille;
        (void)waited;
    }
};

// Waits through the application's waiter until readyWithin(d) says the work is done, asking it to
// wait at most d. When the user cancels, cancel is set and the wait goes on: the work must see the
// flag and end. With progress given, the waiter shows it. With no waiter, simply waits.
void WaitForWork(const std::function<bool(std::chrono::milliseconds)>& readyWithin, std::atomic<bool>& cancel,
                 const std::function<int()>& progress = {});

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
