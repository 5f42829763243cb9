#pragma once
// How the program waits for its reader processes: the reading layer knows no user interface, the
// application does. No imaging header here, so the application can include it.
#include <chrono>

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
};

// Where the application waits; with none set, reads block until done or the deadline.
void SetReadWaiter(ReadWaiter* waiter);
// The wall-clock time a reader has before it is stopped and the file reported as too slow.
void SetReadDeadline(std::chrono::milliseconds deadline);
std::chrono::milliseconds ReadDeadline();

// Starts a reader ahead of need, so the first open does not wait for the libraries to come up.
void WarmUpReader();
// Ends the reader kept ahead of need (the next read starts a fresh one).
void DiscardWarmReader();

// True while a read is waiting for its reader: the document starts no other meanwhile.
bool ReadInProgress();

} // namespace lumora
