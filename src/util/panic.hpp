#pragma once
// Fatal errors. The agent's own code raises one with FW_PANIC when it cannot go
// on (for example when not even an in-memory spool can be made). The raise
// calls the process-wide panic hook with the location and the message and then
// aborts. The hook starts out as default_panic_report (the report on standard
// error); start-up installs its own hook, which records the panic and then
// calls the hook it replaced, so the report still appears.

#include <fmt/format.h>

#include <string>

namespace fw {

/// Called with "file:line" (or "<unknown location>") and the message. Must
/// not throw.
using PanicHook = void (*)(const std::string& location, const std::string& message);

/// Writes "panicked at {location}: {message}" and a line feed to standard
/// error: the hook in force until another is installed.
void default_panic_report(const std::string& location, const std::string& message);

/// Installs the process-wide hook (nullptr restores default_panic_report);
/// returns the one it replaces.
PanicHook set_panic_hook(PanicHook hook);

/// Raises a fatal error: marks the process as panicking, calls the hook once
/// (a panic raised from inside the hook skips it), then abort(). `location`
/// is "file:line" or "<unknown location>".
[[noreturn]] void panic_with(const std::string& location, const std::string& message);

/// panic_with at a source location ("file:line"; a null file gives
/// "<unknown location>").
[[noreturn]] void panic_at(const char* file, int line, const std::string& message);

/// True once a fatal error is being raised in this process. Async-signal-safe,
/// so that a SIGABRT handler can tell the abort() of a raise from another one.
bool panic_in_progress();

}  // namespace fw

#define FW_PANIC(...) ::fw::panic_at(__FILE__, __LINE__, ::fmt::format(__VA_ARGS__))
