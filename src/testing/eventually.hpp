#pragma once
// Waiting in real time for what a test cannot be told of directly: another
// process's progress, or a state that a thread or a library changes on its own.

#include <chrono>
#include <functional>

namespace fw::testing {

/// How long a test waits for what it does not itself examine: a thread, a
/// process, a page or a server reaching the state the test then checks. A
/// loaded or two-core machine, and a sanitizer build on it, takes many times
/// as long as a quiet one, so the bound is long; a wait ends as soon as its
/// state holds, and one whose state never comes still fails the test before
/// ctest's time-out of the test. A test that checks a bound of the code
/// (a request's time-out, the unlock prompt's wait) sets that bound itself.
inline constexpr std::chrono::seconds PATIENCE{120};

/// Polls `ready` every few milliseconds until it holds (true) or `limit`
/// passes (false). `ready` must test a final state, one that stays once it
/// holds, never a half-done one (a file that may still be being written).
bool eventually(const std::function<bool()>& ready, std::chrono::milliseconds limit = PATIENCE);

}  // namespace fw::testing
