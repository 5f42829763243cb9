#pragma once
// Splitting a large piece of work over the processors: the photo's rows, for a copy or a
// reduction that memory, not arithmetic, holds up.
#include <algorithm>
#include <cstddef>
#include <future>
#include <thread>
#include <vector>

namespace lumora {

// Runs work(from, to) over [begin, end): in one part per processor (at most 8) when `split`,
// this thread taking the first; in one part otherwise, or when no thread can be had. True when
// every part returned true.
template <typename Work>
bool RunInParts(std::size_t begin, std::size_t end, bool split, Work work) {
    const std::size_t parts = split ? std::size_t(std::clamp(std::thread::hardware_concurrency(), 1u, 8u)) : 1;
    const auto bound = [&](std::size_t part) { return begin + (end - begin) * part / parts; };
    std::vector<std::future<bool>> helpers;
    bool done = true;
    for (std::size_t part = 1; part < parts; ++part) {
        try {
            helpers.push_back(std::async(std::launch::async, work, bound(part), bound(part + 1)));
        } catch (...) {
            done = work(bound(part), bound(part + 1)) && done; // no thread to be had: this one does it
        }
    }
    done = work(bound(0), bound(1)) && done;
    for (std::future<bool>& helper : helpers)
        done = helper.get() && done;
    return done;
}

} // namespace lumora
