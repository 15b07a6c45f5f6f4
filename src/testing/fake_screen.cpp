#include "testing/fake_screen.hpp"

#include <utility>

namespace fw::testing {

void FakeScreen::add_monitor(platform::Monitor monitor) {
  MutexLock lock(mu_);
  Entry e;
  e.picture = pattern(monitor.width, monitor.height, static_cast<uint32_t>(entries_.size()));
  e.monitor = std::move(monitor);
  entries_.push_back(std::move(e));
}

void FakeScreen::fail_monitor_list(std::optional<std::string> error) {
  MutexLock lock(mu_);
  list_error_ = std::move(error);
}

void FakeScreen::fail_capture(const std::string& name, std::optional<std::string> error) {
  MutexLock lock(mu_);
  if (Entry* e = find(name)) e->capture_error = std::move(error);
}

void FakeScreen::unplug(const std::string& name) {
  MutexLock lock(mu_);
  if (Entry* e = find(name)) e->plugged = false;
}

void FakeScreen::unplug_after_next_list(const std::string& name) {
  MutexLock lock(mu_);
  if (Entry* e = find(name)) e->unplug_after_list = true;
}

void FakeScreen::set_picture(const std::string& name, platform::RgbaImage picture) {
  MutexLock lock(mu_);
  if (Entry* e = find(name)) e->picture = std::move(picture);
}

int FakeScreen::capture_count(const std::string& name) const {
  MutexLock lock(mu_);
  for (const Entry& e : entries_)
    if (e.monitor.name == name) return e.captures;
  return 0;
}

platform::RgbaImage FakeScreen::pattern(uint32_t width, uint32_t height, uint32_t seed) {
  platform::RgbaImage image;
  image.width = width;
  image.height = height;
  image.pixels.resize(static_cast<size_t>(width) * height * 4);
  size_t i = 0;
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      image.pixels[i++] = static_cast<uint8_t>(x * 7 + seed * 50);
      image.pixels[i++] = static_cast<uint8_t>(y * 5 + seed * 30);
      image.pixels[i++] = static_cast<uint8_t>((x + y) * 3 + seed * 90);
      image.pixels[i++] = static_cast<uint8_t>(255 - ((x * y + seed) & 0x3F));
    }
  }
  return image;
}

Result<std::vector<platform::Monitor>> FakeScreen::monitors() {
  MutexLock lock(mu_);
  if (list_error_) return Error::msg(*list_error_);
  std::vector<platform::Monitor> list;
  for (Entry& e : entries_) {
    if (!e.plugged) continue;
    list.push_back(e.monitor);
    if (e.unplug_after_list) {
      e.plugged = false;
      e.unplug_after_list = false;
    }
  }
  return list;
}

Result<platform::RgbaImage> FakeScreen::capture(const platform::Monitor& monitor) {
  MutexLock lock(mu_);
  Entry* e = find(monitor.name);
  if (e == nullptr) return Error::fmt("no monitor named {}", monitor.name);
  ++e->captures;
  if (!e->plugged) return Error::fmt("monitor {} is not connected", monitor.name);
  if (e->capture_error) return Error::msg(*e->capture_error);
  if (e->monitor.width == 0 || e->monitor.height == 0)
    return Error::fmt("monitor {} has no pixels", monitor.name);
  return e->picture;
}

FakeScreen::Entry* FakeScreen::find(const std::string& name) {
  for (Entry& e : entries_)
    if (e.monitor.name == name) return &e;
  return nullptr;
}

}  // namespace fw::testing
