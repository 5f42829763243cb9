#pragma once
// Work on a thread of its own, whose end wakes whoever waits for it (AwaitWork): its result comes
// through a future that is ready before the wake-up is given.
#include "reading/ReadWaiter.h"

#include <future>
#include <thread>
#include <utility>

namespace lumora {

template <typename T>
class WorkAside {
public:
    // Starts `work`; throws std::system_error when no thread can be had, `work` then destroyed.
    template <typename Work>
    explicit WorkAside(Work work) {
        std::packaged_task<T()> task(std::move(work));
        m_result = task.get_future();
        m_thread = std::thread([task = std::move(task)]() mutable {
            task();
            WorkWoke();
        });
    }
    // Waits for the thread, which ends once its work has (the work must see its own cancel).
    ~WorkAside() {
        if (m_thread.joinable())
            m_thread.join();
    }
    WorkAside(const WorkAside&) = delete;
    WorkAside& operator=(const WorkAside&) = delete;

    bool Ready() const { return m_result.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }
    // Once only, when Ready().
    T Take() { return m_result.get(); }

private:
    std::future<T> m_result;
    std::thread m_thread;
};

} // namespace lumora
