#include "testing/fake_release_server.hpp"

#include <httplib.h>

#include <algorithm>
#include <cctype>

#include "util/sha256.hpp"
#include "util/text.hpp"

namespace fw::testing {
namespace {

constexpr size_t PIECE = 64 * 1024;

uint64_t splitmix64(uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

// Bytes [offset, offset + out.size()) of the generated body of `seed`: byte
// i is byte i % 8 of the mix of the seed and i / 8.
void fill_generated(uint64_t seed, uint64_t offset, std::string& out) {
  for (size_t i = 0; i < out.size(); ++i) {
    const uint64_t at = offset + i;
    const uint64_t word = splitmix64(seed * 0x100000001B3ull ^ (at / 8));
    out[i] = static_cast<char>((word >> (8 * (at % 8))) & 0xFF);
  }
}

}  // namespace

ReleaseReply ReleaseReply::json(const nlohmann::json& body, int status) {
  ReleaseReply r = bytes(body.dump(), status);
  r.content_type = "application/json";
  return r;
}

ReleaseReply ReleaseReply::bytes(std::string body, int status) {
  ReleaseReply r;
  r.status = status;
  r.body = std::move(body);
  return r;
}

ReleaseReply ReleaseReply::generated(uint64_t length, uint64_t seed, bool chunked) {
  ReleaseReply r;
  r.kind = Kind::Generated;
  r.length = length;
  r.seed = seed;
  r.chunked = chunked;
  return r;
}

ReleaseReply ReleaseReply::redirect(std::string location, int status) {
  ReleaseReply r;
  r.status = status;
  r.headers.emplace_back("Location", std::move(location));
  return r;
}

ReleaseReply ReleaseReply::truncated(uint64_t announced, uint64_t sent, uint64_t seed) {
  ReleaseReply r;
  r.kind = Kind::Truncated;
  r.length = announced;
  r.sent = sent;
  r.seed = seed;
  return r;
}

ReleaseReply ReleaseReply::stall(uint64_t announced, uint64_t sent, uint64_t seed) {
  ReleaseReply r = truncated(announced, sent, seed);
  r.kind = Kind::Stall;
  return r;
}

ReleaseReply ReleaseReply::excess(uint64_t announced, uint64_t sent, uint64_t seed) {
  ReleaseReply r = truncated(announced, sent, seed);
  r.kind = Kind::Excess;
  return r;
}

ReleaseReply ReleaseReply::hang() {
  ReleaseReply r;
  r.kind = Kind::Hang;
  return r;
}

std::string generated_body(uint64_t length, uint64_t seed) {
  std::string out(length, '\0');
  fill_generated(seed, 0, out);
  return out;
}

std::string generated_sha256(uint64_t length, uint64_t seed) {
  Sha256 hash;
  std::string piece;
  for (uint64_t offset = 0; offset < length; offset += piece.size()) {
    piece.resize(static_cast<size_t>(std::min<uint64_t>(PIECE, length - offset)));
    fill_generated(seed, offset, piece);
    hash.update(piece);
  }
  return hash.finish_hex();
}

std::optional<std::string> ReleaseRequest::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (text::ascii_iequal(k, name)) return v;
  return std::nullopt;
}

FakeReleaseServer::FakeReleaseServer() : server_(std::make_unique<httplib::Server>()) {}

FakeReleaseServer::~FakeReleaseServer() { stop(); }

Status FakeReleaseServer::start() {
  auto& s = *server_;
  s.new_task_queue = [] { return new httplib::ThreadPool(8); };
  // Each exchange ends by the client's decision, never by the fake's own
  // time-outs (stop() still ends a hang at once).
  s.set_read_timeout(std::chrono::seconds(60));
  s.set_write_timeout(std::chrono::seconds(60));
  s.set_tcp_nodelay(true);
  s.set_keep_alive_max_count(1);
  s.Get(".*", [this](const httplib::Request& req, httplib::Response& res) { handle(&req, &res); });
  port_ = s.bind_to_any_port("127.0.0.1");
  if (port_ <= 0) return Error::msg("binding 127.0.0.1 on any port failed");
  thread_ = std::thread([&s] { s.listen_after_bind(); });
  for (int i = 0; i < 5000 && !s.is_running(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  if (!s.is_running()) return Error::msg("the fake release server did not start listening");
  return ok_status();
}

void FakeReleaseServer::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  stopping_changed_.notify_all();
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

std::string FakeReleaseServer::url(std::string_view path) const {
  return fmt::format("http://127.0.0.1:{}{}", port_, path);
}

void FakeReleaseServer::serve(std::string path, ReleaseReply reply) {
  std::lock_guard lock(mutex_);
  replies_.insert_or_assign(std::move(path), std::move(reply));
}

std::vector<ReleaseRequest> FakeReleaseServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

uint64_t FakeReleaseServer::body_bytes_sent() const {
  std::lock_guard lock(mutex_);
  return body_bytes_sent_;
}

bool FakeReleaseServer::wait_for_stop() {
  std::unique_lock lock(mutex_);
  stopping_changed_.wait(lock, [this] { return stopping_; });
  return true;
}

void FakeReleaseServer::handle(const void* request, void* response) {
  const auto& req = *static_cast<const httplib::Request*>(request);
  auto& res = *static_cast<httplib::Response*>(response);
  std::optional<ReleaseReply> reply;
  {
    std::lock_guard lock(mutex_);
    ReleaseRequest r{req.method, req.path, {}};
    for (const auto& [k, v] : req.headers) r.headers.emplace_back(k, v);
    requests_.push_back(std::move(r));
    if (auto it = replies_.find(req.path); it != replies_.end()) reply = it->second;
  }
  if (!reply) {
    res.status = 404;
    res.set_content("not found", "text/plain");
    return;
  }
  for (const auto& [k, v] : reply->headers) res.set_header(k, v);
  res.status = reply->status;
  // Counts what went out, so that a test sees how far a client read.
  const auto send = [this](httplib::DataSink& sink, uint64_t seed, uint64_t offset, size_t n) {
    std::string piece(n, '\0');
    fill_generated(seed, offset, piece);
    if (!sink.write(piece.data(), piece.size())) return false;
    std::lock_guard lock(mutex_);
    body_bytes_sent_ += n;
    return true;
  };
  switch (reply->kind) {
    case ReleaseReply::Kind::Body:
      res.set_content(reply->body, reply->content_type);
      break;
    case ReleaseReply::Kind::Hang:
      wait_for_stop();
      res.status = 503;
      break;
    case ReleaseReply::Kind::Generated: {
      const uint64_t total = reply->length, seed = reply->seed;
      if (reply->chunked) {
        res.set_chunked_content_provider(
            reply->content_type, [total, seed, send](size_t offset, httplib::DataSink& sink) {
              if (offset >= total) {
                sink.done();
                return true;
              }
              return send(sink, seed, offset, std::min<uint64_t>(total - offset, PIECE));
            });
      } else {
        res.set_content_provider(
            static_cast<size_t>(total), reply->content_type,
            [seed, send](size_t offset, size_t remaining, httplib::DataSink& sink) {
              return send(sink, seed, offset, std::min<size_t>(remaining, PIECE));
            });
      }
      break;
    }
    case ReleaseReply::Kind::Excess: {
      // All in one write: the server library sends what it is given, and
      // stops asking once the announced length is passed.
      const uint64_t sent = reply->sent, seed = reply->seed;
      res.set_content_provider(static_cast<size_t>(reply->length), reply->content_type,
                               [sent, seed, send](size_t offset, size_t, httplib::DataSink& sink) {
                                 return offset == 0 && send(sink, seed, 0, sent);
                               });
      break;
    }
    case ReleaseReply::Kind::Truncated:
    case ReleaseReply::Kind::Stall: {
      const uint64_t sent = reply->sent, seed = reply->seed;
      const bool stall = reply->kind == ReleaseReply::Kind::Stall;
      res.set_content_provider(
          static_cast<size_t>(reply->length), reply->content_type,
          [this, sent, seed, stall, send](size_t offset, size_t, httplib::DataSink& sink) {
            if (offset < sent)
              return send(sink, seed, offset, std::min<uint64_t>(sent - offset, PIECE));
            if (stall) wait_for_stop();
            // Closes the connection before the announced end.
            return false;
          });
      break;
    }
  }
}

}  // namespace fw::testing
