#include "shell/bridge.hpp"

#include <algorithm>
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

// Runs one framework command for the calling window; gives its JSON result.
Result<nlohmann::json> framework_command(App& app, EventListeners& listeners,
                                         const std::string& label, const BridgeRequest& req) {
  FW_TRY(Object args, Object::of(req.args));
  const std::string& cmd = req.cmd;

  if (cmd == fwcmd::kOpenUrl) {
    FW_TRY(std::string url, args.required<std::string>("url"));
    FW_TRY_STATUS(app.open_url(url));
    return nlohmann::json();
  }
  if (cmd == fwcmd::kNotify) {
    FW_TRY(std::string title, args.required<std::string>("title"));
    FW_TRY(std::optional<std::string> body, args.nullable<std::string>("body"));
    FW_TRY_STATUS(app.notify(title, body.value_or("")));
    return nlohmann::json();
  }
  if (cmd == fwcmd::kListen || cmd == fwcmd::kUnlisten) {
    FW_TRY(std::string event, args.required<std::string>("event"));
    FW_TRY(uint64_t id, args.required<uint64_t>("id"));
    if (!is_valid_event_name(event)) return Error::fmt("invalid event name {}", event);
    if (cmd == fwcmd::kUnlisten) {
      listeners.unlisten(label, event, id);
      return nlohmann::json();
    }
    if (!listeners.listen(label, event, id)) return Error::msg("too many event listeners");
    return nlohmann::json(id);
  }

  std::shared_ptr<Window> window = app.window(label);
  if (!window) return Error::fmt("window {} is gone", label);
  if (cmd == fwcmd::kScaleFactor) {
    FW_TRY(double scale, window->scale_factor());
    return nlohmann::json(scale);
  }
  if (cmd == fwcmd::kInnerSize) {
    FW_TRY(PhysicalSize size, window->inner_size());
    return nlohmann::json{{"width", size.width}, {"height", size.height}};
  }
  if (cmd == fwcmd::kIsVisible) {
    FW_TRY(bool visible, window->is_visible());
    return nlohmann::json(visible);
  }
  if (cmd == fwcmd::kSetSize) {
    FW_TRY(LogicalSize size, read_size(args));
    FW_TRY_STATUS(window->set_size(size));
    return nlohmann::json();
  }
  if (cmd == fwcmd::kSetMinSize) {
    std::optional<LogicalSize> size;
    if (args.has("width") || args.has("height")) {
      FW_TRY(LogicalSize s, read_size(args));
      size = s;
    }
    FW_TRY_STATUS(window->set_min_size(size));
    return nlohmann::json();
  }
  Status done;
  if (cmd == fwcmd::kShow) {
    done = window->show();
  } else if (cmd == fwcmd::kHide) {
    done = window->hide();
  } else if (cmd == fwcmd::kClose) {
    done = window->close();
  } else if (cmd == fwcmd::kSetFocus) {
    done = window->set_focus();
  } else {
    return Error::msg(not_found(cmd));  // unreachable: is_framework_command() came first
  }
  if (!done.ok()) return std::move(done).error();
  return nlohmann::json();
}

}  // namespace

const std::vector<std::string_view>& framework_commands() {
  static const std::vector<std::string_view> all = {
      fwcmd::kScaleFactor, fwcmd::kInnerSize, fwcmd::kIsVisible, fwcmd::kSetSize,
      fwcmd::kSetMinSize,  fwcmd::kShow,      fwcmd::kHide,      fwcmd::kClose,
      fwcmd::kSetFocus,    fwcmd::kOpenUrl,   fwcmd::kNotify,    fwcmd::kListen,
      fwcmd::kUnlisten};
  return all;
}

bool is_framework_command(std::string_view name) {
  const auto& all = framework_commands();
  return std::find(all.begin(), all.end(), name) != all.end();
}

Result<BridgeRequest> parse_bridge_request(std::string_view text) {
  if (text.size() > kMaxBridgeMessage) return Error::msg("message too large");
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
  if (request->cmd.rfind(fwcmd::kPrefix, 0) == 0) {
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
  if (!is_framework_command(request.cmd)) {
    responder.reject(not_found(request.cmd));
    return;
  }
  if (!app_.context().permissions.allows(window_label, request.cmd)) {
    log::root().warn("bridge: {} not allowed on window {}", request.cmd, window_label);
    responder.reject(fmt::format("{} not allowed on window {}", request.cmd, window_label));
    return;
  }
  // Window operations post back to the main thread; notifications and the
  // default browser may wait on other programs: none of it blocks the windows.
  app_.spawn([this, window_label, request, r = std::make_shared<Responder>(std::move(responder))] {
    auto result = framework_command(app_, listeners_, window_label, request);
    if (result.ok()) {
      r->resolve(std::move(result).value());
    } else {
      r->reject(result.error().display());
    }
  });
}

}  // namespace fw::shell
