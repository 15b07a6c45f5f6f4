#pragma once
// Which events each window's page listens to. A page registers a listener
// (event name and the id its bridge gave it) through the framework command
// "fw:event.listen" and removes it with "fw:event.unlisten"; events reach only
// windows with a listener, so a page without the permission to listen gets
// nothing. A page that loads anew starts with no listeners.

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "util/thread_annotations.hpp"

namespace fw::shell {

/// True for names of 1 to 128 characters from letters, digits, '-', '/',
/// ':' and '_' (the names the pages may listen to).
bool is_valid_event_name(std::string_view name);

class EventListeners {
 public:
  /// Most listeners one window may hold; later registrations are refused.
  static constexpr size_t MAX_PER_WINDOW = 1024;

  /// Adds a listener; false when the window holds MAX_PER_WINDOW already.
  bool listen(std::string_view window, std::string_view event, uint64_t id) EXCLUDES(mutex_);
  void unlisten(std::string_view window, std::string_view event, uint64_t id) EXCLUDES(mutex_);
  /// Forgets every listener of the window (its page was loaded anew).
  void clear(std::string_view window) EXCLUDES(mutex_);
  bool listens(std::string_view window, std::string_view event) const EXCLUDES(mutex_);

 private:
  mutable Mutex mutex_;
  // window label -> (event, id)
  std::map<std::string, std::set<std::pair<std::string, uint64_t>>, std::less<>> by_window_
      GUARDED_BY(mutex_);
};

}  // namespace fw::shell
