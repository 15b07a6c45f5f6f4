#pragma once
// The loops of the tracker run for as long as their session (or the process)
// lives, so nothing a tick or a start throws may end their thread: each piece
// of their work runs through run_guarded, which logs what it caught instead.

#include <exception>
#include <string_view>

#include "util/log.hpp"

namespace fw::tracking {

/// Runs body(). True when it returned; false when it threw, after logging at
/// error under the tracker target "{what} failed: {message}" for a standard
/// exception and "{what} failed" for anything else.
template <typename Body>
bool run_guarded(std::string_view what, Body&& body) {
  try {
    body();
    return true;
  } catch (const std::exception& e) {
    log::tracker().error("{} failed: {}", what, e.what());
  } catch (...) {
    log::tracker().error("{} failed", what);
  }
  return false;
}

}  // namespace fw::tracking
