// The single-instance guard on a Unix stream socket.
#include "platform/single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "util/log.hpp"
#include "util/overflow.hpp"
#include "util/private_files.hpp"

namespace fw::platform {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// How long either side waits for the other in one exchange.
constexpr auto EXCHANGE_TIMEOUT = std::chrono::seconds(5);

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(Fd&& o) noexcept : fd_(o.release()) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      reset();
      fd_ = o.release();
    }
    return *this;
  }
  int get() const { return fd_; }
  int release() {
    int f = fd_;
    fd_ = -1;
    return f;
  }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

Result<sockaddr_un> socket_address(const fs::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string& p = path.native();
  if (p.size() >= sizeof addr.sun_path) return Error::fmt("socket path too long: {}", p);
  std::memcpy(addr.sun_path, p.c_str(), p.size() + 1);
  return addr;
}

bool peer_is_own_user(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
  return cred.uid == ::geteuid();
}

// Waits until fd is readable or writable (events), up to the deadline.
bool wait_fd(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p{fd, events, 0};
    int r = ::poll(&p, 1, static_cast<int>(left));
    if (r > 0) return true;
    if (r == 0) return false;
    if (errno != EINTR) return false;
  }
}

Status send_all(int fd, std::string_view data, Clock::time_point deadline) {
  while (!data.empty()) {
    if (!wait_fd(fd, POLLOUT, deadline)) return Error::msg("timed out");
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return Error::from_errno(errno);
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

class UnixInstanceServer final : public InstanceServer {
 public:
  UnixInstanceServer(Fd listener, fs::path path, dev_t dev, ino_t ino)
      : listener_(std::move(listener)), path_(std::move(path)), dev_(dev), ino_(ino) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
      wake_read_ = Fd(fds[0]);
      wake_write_ = Fd(fds[1]);
    }
  }

  ~UnixInstanceServer() override {
    if (wake_write_.get() >= 0) {
      char c = 'x';
      [[maybe_unused]] ssize_t n = ::write(wake_write_.get(), &c, 1);
    }
    if (thread_.joinable()) thread_.join();
    // Remove the socket only while it is still the one this server bound.
    struct stat st;
    if (::lstat(path_.c_str(), &st) == 0 && st.st_dev == dev_ && st.st_ino == ino_)
      ::unlink(path_.c_str());
  }

  void start(std::function<void(InstanceMessage)> on_message) override {
    on_message_ = std::move(on_message);
    thread_ = std::thread([this] { serve(); });
  }

 private:
  void serve() {
    for (;;) {
      pollfd fds[2] = {{listener_.get(), POLLIN, 0}, {wake_read_.get(), POLLIN, 0}};
      int r = ::poll(fds, 2, -1);
      if (r < 0) {
        if (errno == EINTR) continue;
        log::root().error("single instance: waiting for launches failed: {}", std::strerror(errno));
        return;
      }
      if (fds[1].revents != 0) return;
      if (fds[0].revents & POLLIN) {
        Fd conn(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
        if (conn.get() >= 0) handle_safely(conn.get());
      }
    }
  }

  // One launch's exchange; whatever it throws ends that exchange only, never
  // the server's thread.
  void handle_safely(int fd) {
    try {
      handle(fd);
    } catch (const std::exception& e) {
      log::root().error("single instance: a launch could not be handled: {}", e.what());
    } catch (...) {
      log::root().error("single instance: a launch could not be handled");
    }
  }

  void handle(int fd) {
    if (!peer_is_own_user(fd)) {
      log::root().warn("single instance: refused a connection from another user");
      return;
    }
    InstanceMessageReader reader;
    auto deadline = Clock::now() + EXCHANGE_TIMEOUT;
    char buf[4096];
    while (!reader.done()) {
      if (!wait_fd(fd, POLLIN, deadline)) {
        log::root().warn("single instance: a launch did not finish its message in time");
        return;
      }
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n <= 0) {
        log::root().warn("single instance: a launch hung up before its message ended");
        return;
      }
      if (!reader.feed(std::string_view(buf, static_cast<size_t>(n)))) {
        log::root().warn("single instance: refused a message: {}", reader.error());
        return;
      }
    }
    if (on_message_) {
      try {
        on_message_(reader.take());
      } catch (const std::exception& e) {
        log::root().error("single instance: handling a launch failed: {}", e.what());
      } catch (...) {
        log::root().error("single instance: handling a launch failed");
      }
    }
    (void)send_all(fd, "1", Clock::now() + EXCHANGE_TIMEOUT);
  }

  Fd listener_;
  fs::path path_;
  dev_t dev_;
  ino_t ino_;
  Fd wake_read_, wake_write_;
  std::function<void(InstanceMessage)> on_message_;
  std::thread thread_;
};

// Hands the message to the instance listening on fd; succeeds on its answer.
Status hand_over(int fd, const InstanceMessage& message) {
  if (!peer_is_own_user(fd)) return Error::msg("the running instance belongs to another user");
  FW_TRY(std::string frame, encode_instance_message(message));
  auto deadline = Clock::now() + EXCHANGE_TIMEOUT;
  FW_TRY_STATUS(send_all(fd, frame, deadline).context("sending the arguments"));
  for (;;) {
    if (!wait_fd(fd, POLLIN, deadline)) return Error::msg("the running instance did not answer");
    char ack = 0;
    ssize_t n = ::recv(fd, &ack, 1, 0);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n == 1 && ack == '1') return {};
    return Error::msg("the running instance did not take the arguments");
  }
}

}  // namespace

Result<fs::path> instance_socket_folder(const fs::path& fallback) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && runtime[0] == '/') {
    fs::path folder(runtime);
    Status usable = check_private_folder(folder);
    if (usable.ok()) return folder;
    // Every launch of this session decides alike, so they still meet there.
    log::root().warn("single instance: not using $XDG_RUNTIME_DIR: {}", usable.error().display());
  }
  if (fallback.empty()) return Error::msg("no folder for the instance socket");
  fs::path folder = fallback / "instance";
  std::error_code ec;
  fs::create_directories(fallback, ec);
  if (ec) return Error::from_error_code(ec).context("creating {}", fallback.string());
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    return Error::from_errno(errno).context("creating {}", folder.string());
  }
  FW_TRY_STATUS(check_private_folder(folder));
  return folder;
}

Result<std::unique_ptr<InstanceServer>> claim_single_instance(const fs::path& folder,
                                                              const std::string& name,
                                                              const InstanceMessage& message) {
  fs::path path = folder / (name + ".sock");
  fs::path lock_path = folder / (name + ".lock");
  FW_TRY(sockaddr_un addr, socket_address(path));

  // Launches that start together take turns: the check and the bind happen
  // under this lock, so no launch removes a socket that another just bound.
  Fd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (lock.get() < 0) return Error::from_errno(errno).context("opening {}", lock_path.string());
  while (::flock(lock.get(), LOCK_EX) != 0) {
    if (errno != EINTR) return Error::from_errno(errno).context("locking {}", lock_path.string());
  }

  Fd sock(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (sock.get() < 0) return Error::from_errno(errno).context("creating a socket");
  if (::connect(sock.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) {
    FW_TRY_STATUS(hand_over(sock.get(), message).context("handing over to the running instance"));
    return std::unique_ptr<InstanceServer>();
  }
  int err = errno;
  if (err != ECONNREFUSED && err != ENOENT) {
    return Error::from_errno(err).context("connecting to {}", path.string());
  }
  struct stat st;
  if (::lstat(path.c_str(), &st) == 0) {
    // Left behind by an instance that ended without removing it.
    if (!S_ISSOCK(st.st_mode)) return Error::fmt("{} exists and is not a socket", path.string());
    if (::unlink(path.c_str()) != 0)
      return Error::from_errno(errno).context("removing {}", path.string());
  }

  Fd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (listener.get() < 0) return Error::from_errno(errno).context("creating a socket");
  // The folder is closed to others already; the socket's own mode says so too.
  if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    return Error::from_errno(errno).context("binding {}", path.string());
  }
  ::chmod(path.c_str(), 0600);
  if (::listen(listener.get(), 16) != 0)
    return Error::from_errno(errno).context("listening on {}", path.string());
  if (::lstat(path.c_str(), &st) != 0)
    return Error::from_errno(errno).context("reading {}", path.string());
  return std::unique_ptr<InstanceServer>(
      std::make_unique<UnixInstanceServer>(std::move(listener), path, st.st_dev, st.st_ino));
}

namespace {

// One try: true when an instance listened and took the message, false when
// nobody listens there (yet, or any more).
Result<bool> hand_over_once(const fs::path& path, const sockaddr_un& addr,
                            const InstanceMessage& message) {
  Fd sock(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (sock.get() < 0) return Error::from_errno(errno).context("creating a socket");
  if (::connect(sock.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) {
    FW_TRY_STATUS(hand_over(sock.get(), message).context("handing over to the running instance"));
    return true;
  }
  const int err = errno;
  if (err == ECONNREFUSED || err == ENOENT || err == EAGAIN || err == EINTR) return false;
  return Error::from_errno(err).context("connecting to {}", path.string());
}

}  // namespace

Result<bool> hand_over_if_listening(const fs::path& folder, const std::string& name,
                                    const InstanceMessage& message) {
  const fs::path path = folder / (name + ".sock");
  FW_TRY(sockaddr_un addr, socket_address(path));
  return hand_over_once(path, addr, message);
}

Status hand_over_to_running_instance(const fs::path& folder, const std::string& name,
                                     const InstanceMessage& message, fw::Clock& clock,
                                     Nanos limit) {
  const fs::path path = folder / (name + ".sock");
  FW_TRY(sockaddr_un addr, socket_address(path));
  constexpr Nanos RETRY = std::chrono::milliseconds(100);
  const MonoTime deadline = saturating_add(clock.monotonic(), limit);
  const ShutdownSignal never;
  for (;;) {
    FW_TRY(const bool handed, hand_over_once(path, addr, message));
    if (handed) return {};
    // Nobody listens yet: the instance that holds the lock has not got as far.
    const MonoTime now = clock.monotonic();
    if (now >= deadline) {
      return Error::fmt("no running instance took the launch within {} s",
                        std::chrono::duration_cast<std::chrono::seconds>(limit).count());
    }
    clock.wait_until(std::min(deadline, saturating_add(now, RETRY)), never);
  }
}

}  // namespace fw::platform
