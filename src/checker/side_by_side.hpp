// SPDX-License-Identifier: MIT
// Jobs run side by side on threads: the parts of a large file, each read
// through a handle of its own.
#pragma once

#include <cstddef>
#include <functional>

namespace fwsealcode::checker {

// Runs job(0) .. job(count - 1) side by side: job(0) on the calling thread,
// each other on a thread of its own, and one whose thread the system
// refuses on the calling thread after job(0). Returns once all have ended.
// The jobs must not throw.
void runSideBySide(std::size_t count, const std::function<void(std::size_t)>& job);

}  // namespace fwsealcode::checker
