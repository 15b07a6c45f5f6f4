#pragma once
// Waiting in real time for what a test cannot be told of directly: another
// process's progress, or a state that a thread or a library changes on its own.

#include <chrono>
#include <functional>

namespace fw::testing {

/// Polls `ready` every few milliseconds until it holds (true) or `limit`
/// passes (false). `ready` must test a final state, one that stays once it
/// holds, never a half-done one (a file that may still be being written).
bool eventually(const std::function<bool()>& ready, std::chrono::milliseconds limit);

}  // namespace fw::testing
