#include "testing/fifo.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <thread>

namespace fw::testing {

void make_fifo(const std::filesystem::path& path) {
  if (::mkfifo(path.c_str(), 0600) != 0) {
    std::fprintf(stderr, "cannot make a FIFO at %s: %s\n", path.c_str(), std::strerror(errno));
    std::abort();
  }
}

bool returns_within(const std::function<void()>& work, const std::filesystem::path& fifo,
                    std::chrono::milliseconds bound) {
  std::promise<void> done;
  std::future<void> finished = done.get_future();
  std::thread worker([&] {
    work();
    done.set_value();
  });
  const bool in_time = finished.wait_for(bound) == std::future_status::ready;
  // A blocked reader's open returns once a writer comes; a read then returns
  // the end of the file once that writer has gone.
  while (finished.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
    const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) ::close(fd);
  }
  worker.join();
  return in_time;
}

}  // namespace fw::testing
