#pragma once
// The agent's loggers: one spdlog logger per log target. Every module logs
// under its own target so that FENNOWICK_LOG can raise or lower one of them:
//   FENNOWICK_LOG=debug
//   FENNOWICK_LOG=info,fennowick_desktop_agent_lib::sync=debug
// A directive "target=level" applies to the target and everything below it
// ("a::b" covers "a::b::c"); the longest matching directive wins; a bare level
// is the default (info when nothing is given). FENNOWICK_LOG_STYLE chooses the
// colouring: auto (default), never or always. Output goes to standard error.
//
// Never log a bearer token, a connection code or an Authorization header.

#include <spdlog/logger.h>
#include <spdlog/sinks/sink.h>

#include <memory>
#include <string>
#include <string_view>

namespace fw::log {

enum class Target { Root, Tracker, Sync, Screenshot, ActivityCapture };

/// The logger of a target. Usable before init_from_env (level info).
spdlog::logger& get(Target t);
inline spdlog::logger& root() { return get(Target::Root); }
inline spdlog::logger& tracker() { return get(Target::Tracker); }
inline spdlog::logger& sync() { return get(Target::Sync); }
inline spdlog::logger& screenshot() { return get(Target::Screenshot); }
inline spdlog::logger& activity() { return get(Target::ActivityCapture); }

/// Level of a target under a filter text (see above). Unknown words are ignored.
spdlog::level::level_enum level_for(std::string_view filter, std::string_view target);

/// Applies a filter and a colouring choice ("auto", "never", "always").
void configure(std::string_view filter, std::string_view style);
/// configure() from FENNOWICK_LOG and FENNOWICK_LOG_STYLE.
void init_from_env();

/// Adds or removes a sink on every target's logger (tests capture lines this
/// way). Call only while no other thread is logging.
void add_sink(const spdlog::sink_ptr& sink);
void remove_sink(const spdlog::sink_ptr& sink);

}  // namespace fw::log
