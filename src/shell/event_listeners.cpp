#include "shell/event_listeners.hpp"

namespace fw::shell {

bool is_valid_event_name(std::string_view name) {
  if (name.empty() || name.size() > 128) return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '/' || c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

bool EventListeners::listen(std::string_view window, std::string_view event, uint64_t id) {
  MutexLock lock(mutex_);
  auto it = by_window_.find(window);
  if (it == by_window_.end())
    it =
        by_window_.emplace(std::string(window), std::set<std::pair<std::string, uint64_t>>{}).first;
  if (it->second.size() >= MAX_PER_WINDOW) return false;
  it->second.emplace(std::string(event), id);
  return true;
}

void EventListeners::unlisten(std::string_view window, std::string_view event, uint64_t id) {
  MutexLock lock(mutex_);
  auto it = by_window_.find(window);
  if (it != by_window_.end()) it->second.erase({std::string(event), id});
}

void EventListeners::clear(std::string_view window) {
  MutexLock lock(mutex_);
  auto it = by_window_.find(window);
  if (it != by_window_.end()) by_window_.erase(it);
}

bool EventListeners::listens(std::string_view window, std::string_view event) const {
  MutexLock lock(mutex_);
  auto it = by_window_.find(window);
  if (it == by_window_.end()) return false;
  auto first = it->second.lower_bound({std::string(event), 0});
  return first != it->second.end() && first->first == event;
}

}  // namespace fw::shell
