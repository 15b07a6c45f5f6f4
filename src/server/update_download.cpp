#include "server/update_download.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "util/durable_file.hpp"
#include "util/fd_open.hpp"
#include "util/log.hpp"
#include "util/sha256.hpp"
#include "util/text.hpp"
#include "util/uuid.hpp"

namespace fw::server {
namespace {

// Owner-only, with the execute bit: the installer is started as a program.
constexpr mode_t INSTALLER_MODE = 0700;

// Writes the body to the temporary file and hashes it on the way.
class InstallerSink final : public http::BodySink {
 public:
  explicit InstallerSink(StagedFile& file) : file_(file) {}

  Status write(std::string_view piece) override {
    hasher_.update(piece);
    bytes_ += piece.size();
    return file_.write(piece).context("writing {}", file_.temp_path().string());
  }
  uint64_t bytes() const { return bytes_; }
  std::string digest() { return hasher_.finish_hex(); }

 private:
  StagedFile& file_;
  Sha256 hasher_;
  uint64_t bytes_ = 0;
};

Error key(const char* text) { return Error::msg(text); }

// One phrase: the page shows only the outermost one.
Error file_error(std::string_view action, const std::filesystem::path& path, const Error& cause) {
  return Error::fmt("{} {}: {}", action, path.string(), cause.display());
}

}  // namespace

std::string expected_installer_digest(std::string_view sha256) {
  return text::ascii_lower(text::trim(sha256));
}

uint64_t installer_read_limit(std::optional<uint64_t> size) {
  return size && *size != 0 ? std::min(*size, MAX_INSTALLER_BYTES) : MAX_INSTALLER_BYTES;
}

std::string installer_file_name(std::string_view digest) {
  return fmt::format("fennowick-setup-{}.exe", text::cut_chars(digest, 16));
}

Result<DownloadedInstaller> download_installer(const http::Client& client, const std::string& url,
                                               std::string_view sha256,
                                               std::optional<uint64_t> size,
                                               const std::filesystem::path& updates_folder) {
  log::root().info("update.download begin");
  const bool size_given = size && *size != 0;
  const uint64_t limit = installer_read_limit(size);

  // The temporary name owes nothing to the request: the final name is made
  // from the digest only once the body has been verified against it.
  const std::filesystem::path temp =
      updates_folder / fmt::format(".download-{}.part", uuid::new_v7());
  auto created = StagedFile::create(temp, INSTALLER_MODE);
  if (!created.ok()) return file_error("creating", temp, created.error());
  StagedFile file = std::move(created).value();
  InstallerSink sink(file);

  http::Request request;
  request.url = url;
  auto answer = client.send_streamed(request, sink, limit);
  if (!answer.ok()) {
    const http::SendError& e = answer.error();
    switch (e.kind) {
      case http::SendFailure::Sink:
        return Error::msg(e.message);
      case http::SendFailure::TooLarge:
        if (size_given) log::root().info("update.download size mismatch");
        return key(download_error::SIZE);
      case http::SendFailure::Timeout:
      case http::SendFailure::Transport:
        break;
    }
    return key(e.answer_started ? download_error::TRUNCATED : download_error::UNREACHABLE);
  }
  if (!answer->success()) return key(download_error::HTTP);

  if (size_given && sink.bytes() != *size) {
    log::root().info("update.download size mismatch");
    return key(download_error::SIZE);
  }
  const std::string expected = expected_installer_digest(sha256);
  std::string digest = sink.digest();
  if (digest != expected) {
    log::root().info("update.download digest MISMATCH");
    return key(download_error::DIGEST);
  }
  log::root().info("update.download digest ok, {} bytes", sink.bytes());

  const std::filesystem::path target = updates_folder / installer_file_name(digest);
  if (auto committed = file.commit(target); !committed.ok()) {
    const ReplaceError& e = committed.error();
    switch (e.stage) {
      case ReplaceStage::Write:
        return file_error("writing", temp, e.error);
      case ReplaceStage::Rename:
        return file_error("renaming to", target, e.error);
      case ReplaceStage::SyncFolder:
        break;
    }
    return file_error("flushing the folder of", target, e.error);
  }
  log::root().info("update.download saved");
  return DownloadedInstaller{target, std::move(digest), sink.bytes()};
}

Result<std::string> installer_file_digest(const std::filesystem::path& path) {
  const int fd = open_fd(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return Error::from_errno(errno);
  struct stat st {};
  Result<std::string> digest = Error::msg("not a regular file");
  if (::fstat(fd, &st) != 0) {
    digest = Error::from_errno(errno);
  } else if (S_ISREG(st.st_mode)) {
    digest = sha256_hex_of_fd(fd);
  }
  ::close(fd);
  return digest;
}

}  // namespace fw::server
