#include "shell/bridge.hpp"

#include <cmath>
#include <exception>

#include "util/json_strict.hpp"
#include "util/log.hpp"
#include "util/text.hpp"

namespace fw::shell {
namespace {

using json::Object;

std::string not_found(std::string_view name) { return fmt::format("Command {} not found", name); }

Result<LogicalSize> read_size(const Object& args) {
  FW_TRY(double width, args.required<double>("width"));
  FW_TRY(double height, args.required<double>("height"));
  // A window of at most 100000 logical pixels either way covers every screen.
  auto fits = [](double v) { return std::isfinite(v) && v > 0 && v <= 100000; };
  if (!fits(width) || !fits(height)) return Error::fmt("size {} x {} out of range", width, height);
  return LogicalSize{width, height};
}

// What a framework command's body gets: the application, the calling window
// (for the commands that need it) and the call's arguments.
struct FrameworkCall {
  App& app;
  EventListeners& listeners;
  const std::string& label;
  const Object& args;
  Window* window;  // the calling window when the command needs one, else null
};

using FrameworkBody = Result<nlohmann::json> (*)(FrameworkCall&);

Result<nlohmann::json> done(Status status) {
  if (!status.ok()) return std::move(status).error();
  return nlohmann::json();
}

Result<nlohmann::json> open_url(FrameworkCall& c) {
  FW_TRY(std::string url, c.args.required<std::string>("url"));
  return done(c.app.open_url(url));
}

Result<nlohmann::json> notify(FrameworkCall& c) {
  FW_TRY(std::string title, c.args.required<std::string>("title"));
  FW_TRY(std::optional<std::string> body, c.args.nullable<std::string>("body"));
  return done(c.app.notify(title, body.value_or("")));
}

struct ListenerArgs {
  std::string event;
  uint64_t id = 0;
};

Result<ListenerArgs> read_listener(const Object& args) {
  ListenerArgs l;
  FW_TRY(l.event, args.required<std::string>("event"));
  FW_TRY(l.id, args.required<uint64_t>("id"));
  if (!is_valid_event_name(l.event)) return Error::fmt("invalid event name {}", l.event);
  return l;
}

Result<nlohmann::json> listen(FrameworkCall& c) {
  FW_TRY(ListenerArgs l, read_listener(c.args));
  if (!c.listeners.listen(c.label, l.event, l.id)) return Error::msg("too many event listeners");
  return nlohmann::json(l.id);
}

Result<nlohmann::json> unlisten(FrameworkCall& c) {
  FW_TRY(ListenerArgs l, read_listener(c.args));
  c.listeners.unlisten(c.label, l.event, l.id);
  return nlohmann::json();
}

Result<nlohmann::json> scale_factor(FrameworkCall& c) {
  FW_TRY(double scale, c.window->scale_factor());
  return nlohmann::json(scale);
}

Result<nlohmann::json> inner_size(FrameworkCall& c) {
  FW_TRY(PhysicalSize size, c.window->inner_size());
  return nlohmann::json{{"width", size.width}, {"height", size.height}};
}

Result<nlohmann::json> is_visible(FrameworkCall& c) {
  FW_TRY(bool visible, c.window->is_visible());
  return nlohmann::json(visible);
}

Result<nlohmann::json> set_size(FrameworkCall& c) {
  FW_TRY(LogicalSize size, read_size(c.args));
  return done(c.window->set_size(size));
}

Result<nlohmann::json> set_min_size(FrameworkCall& c) {
  std::optional<LogicalSize> size;
  if (c.args.has("width") || c.args.has("height")) {
    FW_TRY(LogicalSize s, read_size(c.args));
    size = s;
  }
  return done(c.window->set_min_size(size));
}

Result<nlohmann::json> show(FrameworkCall& c) { return done(c.window->show()); }
Result<nlohmann::json> hide(FrameworkCall& c) { return done(c.window->hide()); }
Result<nlohmann::json> close(FrameworkCall& c) { return done(c.window->close()); }
Result<nlohmann::json> set_focus(FrameworkCall& c) { return done(c.window->set_focus()); }

struct Entry {
  FrameworkCommand command;
  FrameworkBody run;
};

constexpr bool WINDOW = true, NO_WINDOW = false;

const Entry FRAMEWORK_COMMANDS[] = {
    {{fwcmd::SCALE_FACTOR, WINDOW, RunsOn::MainThread}, scale_factor},
    {{fwcmd::INNER_SIZE, WINDOW, RunsOn::MainThread}, inner_size},
    {{fwcmd::IS_VISIBLE, WINDOW, RunsOn::MainThread}, is_visible},
    {{fwcmd::SET_SIZE, WINDOW, RunsOn::MainThread}, set_size},
    {{fwcmd::SET_MIN_SIZE, WINDOW, RunsOn::MainThread}, set_min_size},
    {{fwcmd::SHOW, WINDOW, RunsOn::MainThread}, show},
    {{fwcmd::HIDE, WINDOW, RunsOn::MainThread}, hide},
    {{fwcmd::CLOSE, WINDOW, RunsOn::MainThreadLater}, close},
    {{fwcmd::SET_FOCUS, WINDOW, RunsOn::MainThread}, set_focus},
    {{fwcmd::OPEN_URL, NO_WINDOW, RunsOn::TaskPool}, open_url},
    {{fwcmd::NOTIFY, NO_WINDOW, RunsOn::TaskPool}, notify},
    {{fwcmd::LISTEN, NO_WINDOW, RunsOn::MainThread}, listen},
    {{fwcmd::UNLISTEN, NO_WINDOW, RunsOn::MainThread}, unlisten},
};

const Entry* find_entry(std::string_view name) {
  for (const Entry& e : FRAMEWORK_COMMANDS)
    if (e.command.name == name) return &e;
  return nullptr;
}

// Runs one framework command for the calling window; gives its JSON result.
Result<nlohmann::json> run_entry(const Entry& entry, App& app, EventListeners& listeners,
                                 const std::string& label, const BridgeRequest& req) {
  FW_TRY(Object args, Object::of(req.args));
  std::shared_ptr<Window> window;
  if (entry.command.needs_window) {
    window = app.window(label);
    if (!window) return Error::fmt("window {} is gone", label);
  }
  FrameworkCall call{app, listeners, label, args, window.get()};
  return entry.run(call);
}

void answer(Responder& responder, Result<nlohmann::json> result) {
  if (result.ok()) {
    responder.resolve(std::move(result).value());
  } else {
    responder.reject(result.error().display());
  }
}

}  // namespace

const FrameworkCommand* TEST_find_framework_command(std::string_view name) {
  const Entry* e = find_entry(name);
  return e ? &e->command : nullptr;
}

const std::vector<std::string_view>& TEST_framework_commands() {
  static const std::vector<std::string_view> all = [] {
    std::vector<std::string_view> names;
    for (const Entry& e : FRAMEWORK_COMMANDS) names.push_back(e.command.name);
    return names;
  }();
  return all;
}

bool is_framework_command(std::string_view name) { return find_entry(name) != nullptr; }

Result<BridgeRequest> parse_bridge_request(std::string_view text) {
  if (text.size() > MAX_BRIDGE_MESSAGE) return Error::msg("message too large");
  FW_TRY(json::Value value, json::parse_strict(text));
  FW_TRY(Object message, Object::of(value));
  BridgeRequest request;
  FW_TRY(request.cmd, message.required<std::string>("cmd"));
  if (request.cmd.empty()) return Error::msg("empty command name");
  const json::Value* args = message.find("args");
  if (!args) {
    request.args = nlohmann::json::object();
  } else if (!args->is_object()) {
    return Error::fmt("key \"args\": expected an object, found {}", json::kind_name(*args));
  } else {
    request.args = *args;
  }
  return request;
}

bool is_openable_url(std::string_view url) {
  std::string lower = text::ascii_lower(url.substr(0, 8));
  size_t rest;
  if (lower.rfind("https://", 0) == 0) {
    rest = 8;
  } else if (lower.rfind("http://", 0) == 0) {
    rest = 7;
  } else {
    return false;
  }
  if (url.size() <= rest || url[rest] == '/' || url[rest] == '?' || url[rest] == '#') return false;
  if (!text::is_valid_utf8(url)) return false;
  for (unsigned char c : url) {
    if (c <= 0x20 || c == 0x7f) return false;
  }
  return true;
}

void Bridge::handle(const std::string& window_label, bool own_page, std::string_view message,
                    Responder responder) {
  if (!own_page) {
    log::root().warn("bridge: refused a call from a foreign page in window {}", window_label);
    responder.reject("refused: the calling page is not one of the application's own");
    return;
  }
  auto request = parse_bridge_request(message);
  if (!request.ok()) {
    responder.reject(fmt::format("invalid bridge message: {}", request.error().display()));
    return;
  }
  if (request->cmd.rfind(fwcmd::PREFIX, 0) == 0) {
    run_framework_command(window_label, *request, responder);
    return;
  }
  if (!handler_) {
    responder.reject(not_found(request->cmd));
    return;
  }
  CommandCall call{request->cmd, std::move(request->args), window_label, std::move(responder)};
  bool taken = false;
  try {
    taken = handler_(app_, call);
  } catch (const std::exception& e) {
    log::root().error("command handler failed on {}: {}", call.name, e.what());
    call.responder.reject(fmt::format("command {} failed", call.name));
    return;
  } catch (...) {
    log::root().error("command handler failed on {}", call.name);
    call.responder.reject(fmt::format("command {} failed", call.name));
    return;
  }
  // A handler that declines leaves the responder with the call.
  if (!taken && call.responder.pending()) call.responder.reject(not_found(call.name));
}

void Bridge::run_framework_command(const std::string& window_label, const BridgeRequest& request,
                                   Responder& responder) {
  const Entry* entry = find_entry(request.cmd);
  if (!entry) {
    responder.reject(not_found(request.cmd));
    return;
  }
  if (!app_.context().permissions.allows(window_label, request.cmd)) {
    log::root().warn("bridge: {} not allowed on window {}", request.cmd, window_label);
    responder.reject(fmt::format("{} not allowed on window {}", request.cmd, window_label));
    return;
  }
  if (entry->command.runs_on == RunsOn::MainThread) {
    answer(responder, run_entry(*entry, app_, listeners_, window_label, request));
    return;
  }
  auto job = [this, entry, window_label, request,
              r = std::make_shared<Responder>(std::move(responder))] {
    answer(*r, run_entry(*entry, app_, listeners_, window_label, request));
  };
  if (entry->command.runs_on == RunsOn::MainThreadLater) {
    app_.run_on_main_thread(std::move(job));
  } else {
    app_.spawn(std::move(job));
  }
}

}  // namespace fw::shell
