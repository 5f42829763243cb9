#pragma once
// Where the document's edits run: one thread beside the interface (the image library's OpenMP team
// stays with it), while the interface keeps painting, shows a slow edit's progress and turns Escape
// into a stop; whether an edit runs now; and the memory of a photo that went, given back on the same
// thread out of the way of the photo that takes its place.
#include "core/WorkerThread.h"
#include "imaging/EditProgress.h"
#include "reading/ReadWaiter.h"

#include <chrono>
#include <future>

namespace lumora {

class EditRunner {
public:
    EditRunner() = default;
    // Waits for the memory given back last.
    ~EditRunner() { WaitForReleased(); }
    EditRunner(const EditRunner&) = delete;
    EditRunner& operator=(const EditRunner&) = delete;

    // An edit runs: until it ends, the photo's images and its display bitmap's pixels are its own.
    bool Editing() const { return m_bEditing; }

    // Editing() for as long as it lives, also when the edit throws.
    class Scope {
    public:
        explicit Scope(EditRunner& runner) : m_editing(runner.m_bEditing) { m_editing = true; }
        ~Scope() { m_editing = false; }
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        bool& m_editing;
    };

    // Runs an edit on the edit thread; a quick one returns before the interface is involved at
    // all, a slow one is waited for through the application's waiter.
    template <typename Work>
    auto RunBeside(EditProgress& progress, Work work) -> decltype(work()) {
        auto task = m_thread.Run(std::move(work), WorkWoke);
        if (task.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready)
            AwaitWork([&task] { return task.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
                      progress.StopRequest(), [&progress] { return progress.Permille(); });
        return task.get();
    }
    // Runs a short job on the edit thread and waits for it (work whose library state belongs there).
    template <typename Work>
    auto RunThere(Work work) -> decltype(work()) {
        return m_thread.Run(std::move(work)).get();
    }
    // Gives a photo's memory back on the edit thread (tens of milliseconds for a large one); when
    // no thread can be had, the failed start has given it back already.
    template <typename Dispose>
    void Release(Dispose dispose) {
        try {
            m_released = m_thread.Run(std::move(dispose));
        } catch (...) {
            dispose();
        }
    }
    // The memory given back last is free again (before a new photo takes its own).
    void WaitForReleased() {
        if (m_released.valid())
            m_released.wait();
    }

private:
    bool m_bEditing = false;
    std::future<void> m_released;
    // Last: the thread ends before what its jobs use.
    WorkerThread m_thread;
};

} // namespace lumora
