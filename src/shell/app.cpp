#include "shell/app.hpp"

namespace fw::shell {

Status App::emit(std::string_view event, const Json& payload) {
  for (const auto& label : window_labels()) {
    if (auto w = window(label)) FW_TRY_STATUS(w->emit(event, payload));
  }
  return {};
}

Status App::emit_to(std::string_view label, std::string_view event, const Json& payload) {
  auto w = window(label);
  if (!w) return Error::fmt("no window {}", label);
  return w->emit(event, payload);
}

}  // namespace fw::shell
