// SPDX-License-Identifier: MIT
#include "checker/side_by_side.hpp"

#include <thread>
#include <vector>

namespace fwsealcode::checker {

void runSideBySide(std::size_t count, const std::function<void(std::size_t)>& job) {
    if (count == 0) {
        return;
    }
    std::vector<std::jthread> threads;  // each joined when it goes, also on a throw
    std::size_t started = 1;
    try {
        threads.reserve(count - 1);
        for (; started < count; ++started) {
            threads.emplace_back(job, started);
        }
    } catch (...) {
        // No thread (or no room to keep one): the rest run here.
    }
    job(0);
    for (std::size_t k = started; k < count; ++k) {
        job(k);
    }
}

}  // namespace fwsealcode::checker
