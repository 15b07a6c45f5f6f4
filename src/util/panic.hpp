#pragma once
// Fatal errors. The agent's own code raises one with FW_PANIC when it cannot go
// on (for example when not even an in-memory spool can be made). The process's
// panic hook (installed at start-up) records the location and message; then the
// default report goes to standard error and the process aborts.

#include <fmt/format.h>

#include <string>

namespace fw {

/// Called with "file:line" (or "<unknown location>") and the message, before
/// the default report. Must not throw.
using PanicHook = void (*)(const std::string& location, const std::string& message);

/// Installs the process-wide hook; returns the one it replaces.
PanicHook set_panic_hook(PanicHook hook);
PanicHook current_panic_hook();

/// Raises a fatal error at a source location: the hook, then "panicked at
/// {location}: {message}" on standard error, then abort().
[[noreturn]] void panic_at(const char* file, int line, const std::string& message);

}  // namespace fw

#define FW_PANIC(...) ::fw::panic_at(__FILE__, __LINE__, ::fmt::format(__VA_ARGS__))
