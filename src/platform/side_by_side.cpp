// SPDX-License-Identifier: MIT
#include "platform/side_by_side.hpp"

#include <algorithm>
#include <memory>
#include <new>
#include <vector>

namespace fwsealcode::platform {

std::optional<Parts> Parts::open(const Reader& first, std::size_t count,
                                 std::span<const std::uint64_t> seekTo) {
    System& system = first.system;
    Parts parts(first, count);
    for (std::size_t k = 0; k + 1 < count; ++k) {
        const OpenResult opened = system.openForReading(first.path);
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

void runSideBySide(System& system, std::size_t count, const std::function<void(std::size_t)>& job) {
    if (count == 0) {
        return;
    }
    // A job that runs short of memory ends there; the run cannot go on
    // without what it left undone. On a thread of its own the throw would
    // end the process (a thread's work must not throw), so it is caught
    // where it happens, and thrown again on this thread once every job has
    // ended: the caller reports it as it reports any lack of memory. Made
    // before any job starts, so that telling it needs no memory.
    std::vector<char> shortOfMemory(count, 0);
    const auto guarded = [&job, &shortOfMemory](std::size_t k) {
        try {
            job(k);
        } catch (const std::bad_alloc&) {
            shortOfMemory[k] = 1;
        }
    };
    // A handle for each job started beside this thread, none for one the
    // system gave no thread. Each waits for its job when it goes, also on a
    // throw: every job runs to its end (none is told to end early), and
    // nothing it uses goes away under it.
    // Job k's handle is beside[k - 1].
    std::vector<std::unique_ptr<Beside>> beside;
    try {
        beside.reserve(count - 1);
        for (std::size_t k = 1; k < count; ++k) {
            beside.push_back(system.startBeside([&guarded, k] { guarded(k); }));
        }
    } catch (const std::bad_alloc&) {
        // No room to keep a handle or the work: the rest run here.
    }
    guarded(0);
    for (std::size_t k = 1; k < count; ++k) {
        if (k > beside.size() || !beside[k - 1]) {
            guarded(k);
        }
    }
    for (const std::unique_ptr<Beside>& started : beside) {
        if (started) {
            started->wait();
        }
    }
    if (std::find(shortOfMemory.begin(), shortOfMemory.end(), 1) != shortOfMemory.end()) {
        throw std::bad_alloc();
    }
}

}  // namespace fwsealcode::platform
