// SPDX-License-Identifier: MIT
#include "checker/side_by_side.hpp"

#include <new>
#include <thread>
#include <utility>
#include <vector>

namespace fwsealcode::checker {

std::optional<Parts> Parts::open(const Reader& first, std::size_t count,
                                 std::span<const std::uint64_t> seekTo) {
    platform::System& system = first.system;
    Parts parts(first, count);
    for (std::size_t k = 0; k + 1 < count; ++k) {
        const platform::OpenResult opened = system.openForReading(first.path);
        if (opened.error != 0) {
            return std::nullopt;
        }
        Handle& part = parts.later_[k];
        part.file.emplace(system, opened.file);
        // The same file as the first part's: the name still names both.
        if (!system.namesOpenFile(opened.file, first.path) ||
            !system.namesOpenFile(first.file, first.path) ||
            (!seekTo.empty() && system.seekTo(opened.file, seekTo[k]) != 0)) {
            return std::nullopt;
        }
        system.adviseSequential(opened.file);
        try {
            part.buffer.emplace(first.buffer.size());
        } catch (const std::bad_alloc&) {
            return std::nullopt;  // no memory for the part: one reading instead
        }
    }
    return parts;
}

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
