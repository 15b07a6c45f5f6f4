#pragma once
// The process's record of fatal errors. install_panic_hook makes every way the
// agent can die on an error leave one line "PANIC at {location}: {message}" in
// startup.log before the usual report on standard error:
//  - a fatal error raised with FW_PANIC (location "file:line");
//  - an exception that escapes any thread (std::terminate): the message is
//    its what() (or the text, when a string was thrown), else
//    "<non-string panic payload>"; the location is "<unknown location>";
//  - the signals SIGSEGV, SIGABRT, SIGBUS and SIGFPE: "fatal signal SIGSEGV"
//    and so on, written with async-signal-safe calls only to a path resolved
//    at installation. The signal then takes its default action.
// The abort() that ends a raised fatal error does not add a second line.

#include <string>
#include <string_view>

namespace fw {

/// "PANIC at {location}: {message}".
std::string panic_line(std::string_view location, std::string_view message);

/// Installs the hook (keeping the previous one, which still writes the
/// report), the terminate handler and the signal handlers. Later calls do
/// nothing. Call once, first thing in start-up, before any other thread runs.
void install_panic_hook();

/// A failure to build the application: appends "FATAL run: {error}" to
/// startup.log, then raises the fatal error "error while running Fennowick
/// desktop agent: {error}", which the hook records too.
[[noreturn]] void fatal_run_error(std::string_view error_text);

}  // namespace fw
