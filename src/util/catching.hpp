#pragma once
// Work that must not let an exception out: the tracker's loops, which run for
// as long as their session lives, and handlers called from GTK's C frames,
// which nothing may unwind through. Each runs through run_catching, which logs
// what it caught instead.

#include <spdlog/spdlog.h>

#include <exception>
#include <string_view>

namespace fw {

/// Runs body(). True when it returned; false when it threw, after logging at
/// error on `logger` "{what} failed: {message}" for a standard exception and
/// "{what} failed" for anything else.
template <typename Body>
bool run_catching(spdlog::logger& logger, std::string_view what, Body&& body) noexcept {
  try {
    body();
    return true;
  } catch (const std::exception& e) {
    logger.error("{} failed: {}", what, e.what());
  } catch (...) {
    logger.error("{} failed", what);
  }
  return false;
}

}  // namespace fw
