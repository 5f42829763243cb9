#pragma once
// One thread that lives as long as its owner and runs the jobs given to it in turn. Edits run
// there rather than on a thread of their own each: the image library's OpenMP team belongs to
// the thread that starts it, and is kept only while that thread lives.
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

namespace lumora {

class WorkerThread {
public:
    WorkerThread() = default;
    ~WorkerThread();
    WorkerThread(const WorkerThread&) = delete;
    WorkerThread& operator=(const WorkerThread&) = delete;

    // Runs work on the thread; its result (or exception) comes through the future. `then`, when
    // given, runs on the thread once the future is ready (to say so to whoever waits for it).
    template <typename Work>
    auto Run(Work work, std::function<void()> then = {}) -> std::future<decltype(work())> {
        auto task = std::make_shared<std::packaged_task<decltype(work())()>>(std::move(work));
        auto result = task->get_future();
        Post([task, then = std::move(then)] {
            (*task)();
            if (then)
                then();
        });
        return result;
    }

private:
    void Post(std::function<void()> job);
    void Loop();

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_jobs;
    bool m_stopping = false;
    std::thread m_thread; // started with the first job
};

} // namespace lumora
