#pragma once
// The agent's HTTP client: a small request/response layer over libcurl (the
// only file that includes curl's headers is http.cpp).
//
// Every client speaks http and https only, never follows a redirect (a 3xx is
// returned as an answer), keeps TLS verification on, never sends "Expect:" nor
// an Accept header of its own, and limits each request by a total time-out
// (connecting, sending and reading the whole answer). A send has three outcomes: an answer with any
// status; a time-out; any other failure to send or to read the answer (refused, name not resolved,
// reset, malformed or scheme-less URL, a header value that cannot be sent). For a URL or a header
// that is refused, nothing is sent at all. An answer's body is read up to the request's max_body
// and no further: a longer one comes back cut (Response::body_cut), so that an answer costs its
// reader at most what that reader allows, whatever the server announces or sends.
//
// No header value appears in any error text, and libcurl's own diagnostic
// output is never enabled, so a bearer token in the Authorization header
// cannot leak through this layer.
//
// Three kinds of client:
//   make_request_client()    a fresh client for one interactive request, 10 s
//   make_policy_client(t)    a fresh client whose total time-out is t
//   shared_http_client()     the process's one pooled client: no time-out of its
//                            own (each request gives one), connections kept
//                            for reuse while idle for less than 4 s

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/result.hpp"

namespace fw::http {

/// Total time-out of a per-request client.
inline constexpr std::chrono::milliseconds PER_REQUEST_TIMEOUT{10'000};
/// A pooled connection is reused only while it has been idle for less than this.
inline constexpr std::chrono::seconds POOL_IDLE_TIMEOUT{4};
/// Largest answer body read for a request that sets no limit of its own.
inline constexpr size_t MAX_RESPONSE_BODY = size_t{32} << 20;  // 32 MiB
/// Context phrase of the error when a client cannot be built.
inline constexpr std::string_view CLIENT_BUILD_FAILED = "building the HTTP client";

enum class Method { Get, Post };

struct Header {
  std::string name;
  std::string value;
};

struct Request {
  Method method = Method::Get;
  std::string url;
  /// Sent in this order after the client's own (Host and the like).
  std::vector<Header> headers;
  /// The body of a POST (may be empty).
  std::string body;
  /// This request's total time-out; when unset, the client's applies.
  std::optional<std::chrono::milliseconds> timeout;
  /// The most bytes of the answer's body that are read (see Response::body_cut).
  size_t max_body = MAX_RESPONSE_BODY;

  /// Appends a header; returns the request for chaining.
  Request& header(std::string name, std::string value);
};

struct Response {
  int status = 0;
  /// The headers of the final answer, in arrival order.
  std::vector<Header> headers;
  /// The body as received (no decoding): the whole of it, or its first
  /// max_body bytes when it was longer.
  std::string body;
  /// The body was longer than the request's max_body: reading stopped there
  /// (the connection is closed), and `body` is not the whole answer.
  bool body_cut = false;

  /// True for a status from 200 to 299.
  bool success() const { return status >= 200 && status <= 299; }
  /// The first header of that name (ASCII case-insensitive), if any.
  std::optional<std::string_view> header(std::string_view name) const;
  /// The body as UTF-8 text, ill-formed bytes replaced by U+FFFD.
  std::string body_text() const;
};

/// Why one request got no (complete) answer; the upload passes turn it
/// into their own, coarser server::FailureKind.
enum class SendFailure {
  /// The total time-out expired before the whole answer was read.
  Timeout,
  /// Anything else that kept an answer from being sent or read.
  Transport,
  /// A streamed body was longer than the limit the caller gave.
  TooLarge,
  /// The sink of a streamed body refused a piece.
  Sink,
};

/// Why a request got no (complete) answer.
struct SendError {
  SendFailure kind = SendFailure::Transport;
  /// A short description (libcurl's, or this layer's, or the sink's error);
  /// never holds a header value.
  std::string message;
  /// True when the head of the final answer had arrived: the failure came
  /// while its body was read.
  bool answer_started = false;

  bool is_timeout() const { return kind == SendFailure::Timeout; }
  /// The description as an Error whose cause is `message`.
  Error to_error() const { return Error::msg(message); }
};

using SendResult = Result<Response, SendError>;

/// Where the body of a streamed answer goes, piece by piece as it arrives.
class BodySink {
 public:
  virtual ~BodySink() = default;
  /// Takes the next piece of the body. An error stops the transfer.
  virtual Status write(std::string_view piece) = 0;
};

/// An HTTP client. send() may be called from several threads at once.
class Client {
 public:
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  /// Sends one request and reads the whole answer. See the header comment for
  /// the outcomes; the request's own time-out overrides the client's.
  SendResult send(const Request& request) const;

  /// Sends one request like send(), but hands the body of a successful
  /// answer (200 to 299) to `sink` as it arrives instead of collecting it,
  /// and reads at most `max_body` bytes of it: a longer body, announced or
  /// not, ends the transfer as soon as it shows (SendFailure::TooLarge). An
  /// error of the sink ends it too (SendFailure::Sink, its display as the
  /// message). The body of any other answer is not read: that answer comes
  /// back with its status and headers. The Response's body stays empty.
  SendResult send_streamed(const Request& request, BodySink& sink, uint64_t max_body) const;

  /// The client's total time-out (none for the shared client).
  std::optional<std::chrono::milliseconds> timeout() const;

  struct Impl;

 private:
  friend Result<std::unique_ptr<Client>> make_policy_client(std::chrono::milliseconds);
  friend Result<std::shared_ptr<Client>> make_pooled_client();
  explicit Client(std::unique_ptr<Impl> impl);
  SendResult run(const Request& request, BodySink* sink, uint64_t max_body) const;
  std::unique_ptr<Impl> impl_;
};

/// Initialises libcurl and the TLS library under it, once per process; later
/// calls give the first one's result. Every client is built after it. The
/// agent calls it on its main thread before any other thread starts, as
/// libcurl asks: the TLS library then keeps what it sets up for the process
/// with the thread that lives as long as the process, instead of with a pool
/// worker that may be ending while the process ends.
Status init_global();

/// A fresh client for one interactive request: total time-out
/// PER_REQUEST_TIMEOUT. Fails only when libcurl cannot be initialised.
Result<std::unique_ptr<Client>> make_request_client();

/// A fresh client whose total time-out is `total`.
Result<std::unique_ptr<Client>> make_policy_client(std::chrono::milliseconds total);

/// A new pooled client (what the shared slot holds): no total time-out of its
/// own, connections kept in one cache and reused while idle for less than
/// POOL_IDLE_TIMEOUT. Tests make their own; the agent uses shared_http_client.
Result<std::shared_ptr<Client>> make_pooled_client();

/// The process's one shared pooled client, built by the first call that
/// succeeds and never replaced. A failure to build carries the context
/// CLIENT_BUILD_FAILED. Safe to call from any thread.
Result<std::shared_ptr<Client>> shared_http_client();

/// The host of an absolute URL as this client reads it (IPv4 numbers in
/// their dotted form, an IPv6 address in brackets), or nothing for a text
/// it would not send: a malformed URL or one without a scheme.
std::optional<std::string> url_host(std::string_view url);

/// The request URL of an API path: the base with every trailing "/" removed,
/// followed by the path. Nothing else of the base changes.
std::string join_url(std::string_view base, std::string_view path);

/// One path segment with every byte outside the unreserved set of RFC 3986
/// (ASCII letters, digits, "-", ".", "_", "~") written as %XX in upper-case
/// hex, so that no "/", "?", "#" or "%" of a value can change the path or
/// start a query. A segment that is exactly "." or ".." has its dots encoded
/// too ("%2E", "%2E%2E"): written plainly, libcurl and any other normaliser
/// would remove it as a dot segment. The empty text stays empty.
std::string path_segment(std::string_view value);

/// A query string (without the "?") in the application/x-www-form-urlencoded
/// form: "name=value" pairs in the given order joined by "&", where ASCII
/// letters, digits and "*", "-", ".", "_" stay, a space becomes "+" and every
/// other byte is %XX in upper-case hex (so ":" is %3A and "+" is %2B).
std::string form_query(std::initializer_list<std::pair<std::string_view, std::string_view>> pairs);

/// The standard reason phrase of a status, or nullopt for a code without one.
std::optional<std::string_view> reason_phrase(int status);

/// The status as the error texts write it: "404 Not Found", or
/// "799 <unknown status code>" for a code without a standard phrase.
std::string status_text(int status);

}  // namespace fw::http
