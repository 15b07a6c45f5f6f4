#include "testing/fake_screen.hpp"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "util/text.hpp"

namespace fw::testing {
namespace {

// The screen facility's contract: a monitor's name is valid UTF-8 (the
// real one repairs the desktop's bytes). A test that wants bad bytes tests
// the real facility.
void require_utf8_name(const platform::Monitor& m) {
  if (!text::is_valid_utf8(m.name))
    throw std::invalid_argument("FakeScreen: a monitor's name must be UTF-8 (platform/screen.hpp)");
}

// The real screen refuses monitors beyond these sizes before it allocates
// anything; so does the fake, which then needs no picture for them.
constexpr uint32_t MAX_SIDE = 32767;
constexpr uint64_t MAX_PIXELS = uint64_t{1} << 26;

bool too_large(const platform::Monitor& m) {
  return m.width > MAX_SIDE || m.height > MAX_SIDE || uint64_t{m.width} * m.height > MAX_PIXELS;
}

}  // namespace

void FakeScreen::add_monitor(platform::Monitor m) {
  require_utf8_name(m);
  MutexLock lock(mu_);
  platform::RgbaImage picture =
      too_large(m) ? platform::RgbaImage{}
                   : pattern(m.width, m.height, static_cast<uint32_t>(entries_.size()));
  entries_.push_back({std::move(m), std::move(picture)});
}

void FakeScreen::add_monitor(platform::Monitor m, Rgba colour) {
  require_utf8_name(m);
  if (too_large(m)) return add_monitor(std::move(m));
  platform::RgbaImage picture{m.width, m.height, {}};
  picture.pixels.reserve(size_t{m.width} * m.height * 4);
  for (size_t i = 0; i < size_t{m.width} * m.height; ++i)
    picture.pixels.insert(picture.pixels.end(), {colour.r, colour.g, colour.b, colour.a});
  MutexLock lock(mu_);
  entries_.push_back({std::move(m), std::move(picture)});
}

void FakeScreen::remove_monitor(const std::string& name) {
  MutexLock lock(mu_);
  std::erase_if(entries_, [&](const Entry& e) { return e.monitor.name == name; });
}

void FakeScreen::remove_after_next_list(const std::string& name) {
  MutexLock lock(mu_);
  if (Entry* e = find(name)) e->remove_after_list = true;
}

void FakeScreen::set_list_failure(std::optional<Error> e) {
  MutexLock lock(mu_);
  list_failure_ = std::move(e);
}

void FakeScreen::set_capture_failure(const std::string& name, std::optional<Error> e) {
  MutexLock lock(mu_);
  if (e)
    capture_failures_.insert_or_assign(name, std::move(*e));
  else
    capture_failures_.erase(name);
}

void FakeScreen::set_picture(const std::string& name, platform::RgbaImage picture) {
  MutexLock lock(mu_);
  if (Entry* e = find(name)) e->picture = std::move(picture);
}

std::vector<std::string> FakeScreen::captured() const {
  MutexLock lock(mu_);
  return captured_;
}

platform::RgbaImage FakeScreen::pattern(uint32_t width, uint32_t height, uint32_t seed) {
  platform::RgbaImage image{width, height, {}};
  image.pixels.reserve(size_t{width} * height * 4);
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      image.pixels.insert(
          image.pixels.end(),
          {static_cast<uint8_t>(x * 7 + seed * 50), static_cast<uint8_t>(y * 5 + seed * 30),
           static_cast<uint8_t>((x + y) * 3 + seed * 90),
           static_cast<uint8_t>(255 - ((x * y + seed) & 0x3F))});
    }
  }
  return image;
}

Result<std::vector<platform::Monitor>> FakeScreen::monitors() {
  MutexLock lock(mu_);
  if (list_failure_) return *list_failure_;
  std::vector<platform::Monitor> out;
  for (const Entry& e : entries_) out.push_back(e.monitor);
  std::erase_if(entries_, [](const Entry& e) { return e.remove_after_list; });
  return out;
}

Result<platform::RgbaImage> FakeScreen::capture(const platform::Monitor& monitor) {
  MutexLock lock(mu_);
  captured_.push_back(monitor.name);
  if (auto f = capture_failures_.find(monitor.name); f != capture_failures_.end()) return f->second;
  const Entry* e = find(monitor.name);
  if (e == nullptr || e->monitor.x != monitor.x || e->monitor.y != monitor.y ||
      e->monitor.width != monitor.width || e->monitor.height != monitor.height)
    return Error::fmt("monitor {} is no longer connected", monitor.name);
  if (monitor.width == 0 || monitor.height == 0)
    return Error::fmt("monitor {} has no area", monitor.name);
  if (too_large(monitor))
    return Error::fmt("monitor {} is too large to capture ({}x{})", monitor.name, monitor.width,
                      monitor.height);
  return e->picture;
}

FakeScreen::Entry* FakeScreen::find(const std::string& name) {
  for (Entry& e : entries_)
    if (e.monitor.name == name) return &e;
  return nullptr;
}

}  // namespace fw::testing
