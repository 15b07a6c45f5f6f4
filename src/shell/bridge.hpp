#pragma once
// The command bridge between the pages and the program, above any web view.
// A page posts one text per call: a JSON object {"cmd": name, "args": {...}}.
// Names that begin with "fw:" are the framework's own commands (window
// operations, events, opening addresses, notifications); each window may use
// only those its permissions grant. Every other name goes to the program's
// command handler. Each call is answered exactly once through its Responder.

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "shell/app.hpp"
#include "shell/event_listeners.hpp"
#include "util/result.hpp"

namespace fw::shell {

/// The framework's own commands, by key.
namespace fwcmd {
inline constexpr std::string_view PREFIX = "fw:";
inline constexpr std::string_view SCALE_FACTOR = "fw:window.scale_factor";
inline constexpr std::string_view INNER_SIZE = "fw:window.inner_size";
inline constexpr std::string_view IS_VISIBLE = "fw:window.is_visible";
inline constexpr std::string_view SET_SIZE = "fw:window.set_size";
inline constexpr std::string_view SET_MIN_SIZE = "fw:window.set_min_size";
inline constexpr std::string_view SHOW = "fw:window.show";
inline constexpr std::string_view HIDE = "fw:window.hide";
inline constexpr std::string_view CLOSE = "fw:window.close";
inline constexpr std::string_view SET_FOCUS = "fw:window.set_focus";
inline constexpr std::string_view OPEN_URL = "fw:opener.open_url";
inline constexpr std::string_view NOTIFY = "fw:notification.notify";
inline constexpr std::string_view LISTEN = "fw:event.listen";
inline constexpr std::string_view UNLISTEN = "fw:event.unlisten";
}  // namespace fwcmd

/// Where a framework command runs.
enum class RunsOn {
  /// At once, in the bridge's handler on the main thread: window operations
  /// and the listener table, which never wait for anything.
  MainThread,
  /// On the main thread once the handler has returned: closing a window may
  /// destroy the web view whose message is being handled.
  MainThreadLater,
  /// On the application's task pool: what may wait for another program (the
  /// default browser, the notification server).
  TaskPool,
};

/// One framework command of the bridge's table.
struct FrameworkCommand {
  std::string_view name;
  /// Acts on the calling window, and fails when that window is gone.
  bool needs_window = false;
  RunsOn runs_on = RunsOn::MainThread;
};

/// The framework command of that name, or nullptr.
const FrameworkCommand* TEST_find_framework_command(std::string_view name);
/// The names of every framework command the bridge runs, in table order.
const std::vector<std::string_view>& TEST_framework_commands();
bool is_framework_command(std::string_view name);

/// Largest message a page may post.
inline constexpr size_t MAX_BRIDGE_MESSAGE = 8u << 20;

struct BridgeRequest {
  std::string cmd;
  nlohmann::json args;  ///< always an object ({} when the page sent none)
};

/// Reads a page's message. Errors: "message too large", the strict JSON
/// reader's error, "expected an object", "key \"cmd\": ...", "empty command
/// name", "key \"args\": expected an object, found ...".
Result<BridgeRequest> parse_bridge_request(std::string_view text);

/// True when an address is one the default browser may be asked to open:
/// http or https (letter case ignored), with a host, no white space or control
/// characters.
bool is_openable_url(std::string_view url);

class Bridge {
 public:
  /// The handler may be empty: then every program command is unknown.
  Bridge(App& app, InvokeHandler handler) : app_(app), handler_(std::move(handler)) {}

  /// Handles one message from the page of a window, on the main thread.
  /// `own_page` is false when the page was not loaded from the application's
  /// own files: the call is refused. Framework commands run where their
  /// table says; program commands go to the handler.
  void handle(const std::string& window_label, bool own_page, std::string_view message,
              Responder responder);

  EventListeners& listeners() { return listeners_; }

 private:
  void run_framework_command(const std::string& window_label, const BridgeRequest& request,
                             Responder& responder);

  App& app_;
  InvokeHandler handler_;
  EventListeners listeners_;
};

}  // namespace fw::shell
