#include "testing/log_capture.hpp"

#include <spdlog/details/log_msg.h>

#include "util/log.hpp"

namespace fw::testing {

class LogCapture::Sink : public spdlog::sinks::base_sink<std::mutex> {
 public:
  std::vector<std::string> snapshot() {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  void reset() {
    std::lock_guard lock(mutex_);
    lines_.clear();
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    auto level = spdlog::level::to_string_view(msg.level);
    lines_.push_back(fmt::format("{} {}: {}", std::string_view(level.data(), level.size()),
                                 std::string_view(msg.logger_name.data(), msg.logger_name.size()),
                                 std::string_view(msg.payload.data(), msg.payload.size())));
  }
  void flush_() override {}

 private:
  std::vector<std::string> lines_;
};

LogCapture::LogCapture() : sink_(std::make_shared<Sink>()) { log::add_sink(sink_); }
LogCapture::~LogCapture() { log::remove_sink(sink_); }

std::vector<std::string> LogCapture::lines() const { return sink_->snapshot(); }

bool LogCapture::contains(const std::string& text) const { return count(text) > 0; }

size_t LogCapture::count(const std::string& text) const {
  size_t n = 0;
  for (const auto& line : sink_->snapshot())
    if (line.find(text) != std::string::npos) ++n;
  return n;
}

std::string LogCapture::dump() const {
  std::string out;
  for (const auto& line : sink_->snapshot()) out += line + "\n";
  return out;
}

void LogCapture::clear() { sink_->reset(); }

}  // namespace fw::testing
