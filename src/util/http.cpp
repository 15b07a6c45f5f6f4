#include "util/http.hpp"

#include <curl/curl.h>

#include <array>
#include <mutex>

#include "util/overflow.hpp"
#include "util/text.hpp"
#include "util/thread_annotations.hpp"

namespace fw::http {
namespace {

// libcurl compares the idle time in whole seconds and drops a connection only
// when that number exceeds the setting; 3 therefore means "idle for less than
// 4 s" (4.0 s and more is 4 > 3).
constexpr long MAX_AGE_SETTING = POOL_IDLE_TIMEOUT.count() - 1;
static_assert(MAX_AGE_SETTING >= 0);

// HTTP token characters (RFC 9110 tchar): what a header name may hold.
bool is_token_char(unsigned char c) {
  if (c >= '0' && c <= '9') return true;
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

// Refuses a header that cannot travel on the wire. The texts name the header
// but never show its value (it may be a token).
std::optional<std::string> check_header(const Header& h) {
  if (h.name.empty()) return std::string("an empty header name cannot be sent");
  for (char c : h.name)
    if (!is_token_char(static_cast<unsigned char>(c)))
      return std::string("a header name holds a character that cannot be sent");
  for (char c : h.value)
    if (c == '\r' || c == '\n' || c == '\0')
      return fmt::format("the value of header {} holds a line break or NUL and cannot be sent",
                         h.name);
  return std::nullopt;
}

struct CurlSlist {
  curl_slist* list = nullptr;
  ~CurlSlist() { curl_slist_free_all(list); }
  bool append(const std::string& line) {
    curl_slist* next = curl_slist_append(list, line.c_str());
    if (!next) return false;
    list = next;
    return true;
  }
};

struct CurlUrl {
  CURLU* handle = curl_url();
  ~CurlUrl() { curl_url_cleanup(handle); }
};

struct CurlEasy {
  CURL* handle = curl_easy_init();
  ~CurlEasy() {
    if (handle) curl_easy_cleanup(handle);
  }
};

// What the callbacks collect during one transfer.
struct Transfer {
  CURL* handle = nullptr;
  Response response;
  // The head of the final (not 1xx) answer has arrived; a failure from now
  // on happened while its body was read.
  bool head_done = false;
  bool body_too_large = false;
  // Streaming: the body goes to the sink, at most max_body bytes of it;
  // otherwise it is collected, and cut at max_body.
  BodySink* sink = nullptr;
  uint64_t max_body = 0;
  uint64_t received = 0;
  std::optional<Error> sink_error;
};

int current_status(CURL* h) {
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  return static_cast<int>(status);
}

bool is_success(int status) { return status >= 200 && status <= 299; }

// Returning fewer bytes than given makes libcurl stop with CURLE_WRITE_ERROR.
size_t on_streamed_body(Transfer& t, std::string_view piece) {
  // The body of an answer that is no success is not wanted.
  if (t.received == 0 && !is_success(current_status(t.handle))) return 0;
  if (piece.size() > t.max_body - t.received) {
    t.body_too_large = true;
    return 0;
  }
  if (Status written = t.sink->write(piece); !written.ok()) {
    t.sink_error = std::move(written).error();
    return 0;
  }
  t.received += piece.size();
  return piece.size();
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t n = size * count;
  if (t->sink) return on_streamed_body(*t, std::string_view(data, n));
  std::string& body = t->response.body;
  if (n > t->max_body - body.size()) {
    // What fits is kept; the rest of the answer is not read.
    body.append(data, static_cast<size_t>(t->max_body - body.size()));
    t->body_too_large = true;
    return 0;
  }
  body.append(data, n);
  return n;
}

// A body announced with its length is held in one piece from the start, not
// grown by doubling: at most the limit.
void reserve_announced(Transfer& t, std::string_view name, std::string_view value) {
  if (t.sink || !text::ascii_iequal(name, "content-length")) return;
  if (value.empty()) return;
  uint64_t announced = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return;
    std::optional<uint64_t> next = checked_mul(announced, uint64_t{10});
    if (next) next = checked_add(*next, static_cast<uint64_t>(c - '0'));
    if (!next || *next > t.max_body) {
      announced = t.max_body;
      break;
    }
    announced = *next;
  }
  t.response.body.reserve(static_cast<size_t>(announced));
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t n = size * count;
  std::string_view line(data, n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.substr(0, 5) == "HTTP/") {
    // A new status line: an interim 1xx answer came before, forget its headers.
    t->response.headers.clear();
    return n;
  }
  if (line.empty()) {
    // The blank line that ends a head; only a final answer's head counts.
    if (current_status(t->handle) >= 200) t->head_done = true;
    return n;
  }
  size_t colon = line.find(':');
  if (colon == std::string_view::npos || colon == 0) return n;
  t->response.headers.push_back(
      {std::string(line.substr(0, colon)), std::string(text::trim_blanks(line.substr(colon + 1)))});
  if (current_status(t->handle) >= 200)
    reserve_announced(*t, t->response.headers.back().name, t->response.headers.back().value);
  return n;
}

SendError transport(std::string message) { return {SendFailure::Transport, std::move(message)}; }

}  // namespace

Status init_global() {
  // curl_global_init is not safe to race with itself or with the first
  // curl_easy_init; every client is built after this has run once.
  static const CURLcode code = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (code != CURLE_OK) return Error::fmt("initialising libcurl: {}", curl_easy_strerror(code));
  return ok_status();
}

// The pooled client's connection cache lives in a curl share handle. libcurl
// 7.88 does not support using shared connections from concurrent threads, so
// one transfer at a time goes through the cache; a send that finds the cache
// busy runs on a connection of its own (closed after it) instead of waiting.
struct Pool {
  CURLSH* share = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;
  std::mutex transfer;

  ~Pool() {
    if (share) curl_share_cleanup(share);
  }

  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Pool*>(user)->locks[static_cast<size_t>(data)].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<Pool*>(user)->locks[static_cast<size_t>(data)].unlock();
  }
};

struct Client::Impl {
  std::optional<std::chrono::milliseconds> timeout;
  std::unique_ptr<Pool> pool;  // only the pooled client has one
};

Request& Request::header(std::string name, std::string value) {
  headers.push_back({std::move(name), std::move(value)});
  return *this;
}

std::optional<std::string_view> Response::header(std::string_view name) const {
  for (const auto& h : headers)
    if (text::ascii_iequal(h.name, name)) return std::string_view(h.value);
  return std::nullopt;
}

std::string Response::body_text() const { return text::from_utf8_lossy(body); }

Client::Client(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Client::~Client() = default;

std::optional<std::chrono::milliseconds> Client::timeout() const { return impl_->timeout; }

namespace {

// A send in four steps: the URL, the header lines, the transfer's options,
// the transfer itself. Each step refuses what it cannot carry before anything
// goes on the wire.

// Step 1. The URL must name its scheme, http or https: libcurl would
// otherwise guess http for a URL without one.
Result<std::unique_ptr<CurlUrl>, SendError> checked_url(const std::string& text) {
  auto url = std::make_unique<CurlUrl>();
  if (!url->handle) return transport("out of memory");
  if (CURLUcode uc = curl_url_set(url->handle, CURLUPART_URL, text.c_str(), 0); uc != CURLUE_OK)
    return transport(fmt::format("invalid URL: {}", curl_url_strerror(uc)));
  char* scheme = nullptr;
  if (curl_url_get(url->handle, CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK)
    return transport("invalid URL: no scheme");
  std::string s(scheme);
  curl_free(scheme);
  if (s != "http" && s != "https") return transport(fmt::format("unsupported URL scheme {}", s));
  return url;
}

// Step 2. The caller's headers in order, then the blanks that keep libcurl
// from adding headers of its own.
Result<std::unique_ptr<CurlSlist>, SendError> header_list(const Request& request) {
  auto headers = std::make_unique<CurlSlist>();
  bool has_content_type = false, has_accept = false;
  for (const auto& h : request.headers) {
    if (auto problem = check_header(h)) return transport(std::move(*problem));
    if (text::ascii_iequal(h.name, "content-type")) has_content_type = true;
    if (text::ascii_iequal(h.name, "accept")) has_accept = true;
    // "Name;" is libcurl's way to send a header with an empty value ("Name:"
    // would remove it).
    std::string line = h.value.empty() ? h.name + ";" : h.name + ": " + h.value;
    if (!headers->append(line)) return transport("out of memory");
  }
  // Never announce the body with "Expect: 100-continue" (libcurl does so for
  // large POSTs), and never send libcurl's form content type by default.
  if (!headers->append("Expect:")) return transport("out of memory");
  if (request.method == Method::Post && !has_content_type && !headers->append("Content-Type:"))
    return transport("out of memory");
  // Nor libcurl's "Accept: */*": a request carries only the headers its caller set.
  if (!has_accept && !headers->append("Accept:")) return transport("out of memory");
  return headers;
}

// Step 3. Everything a transfer of this agent is set to: protocols, no
// redirects, TLS verification, the time-out, the callbacks, the body limit.
bool configure_transfer(CURL* h, const Request& request, CURLU* url, curl_slist* headers,
                        std::optional<std::chrono::milliseconds> timeout, Transfer& transfer,
                        char* errbuf) {
  bool set_ok = true;
  auto set = [&](CURLcode code) { set_ok = set_ok && code == CURLE_OK; };
  set(curl_easy_setopt(h, CURLOPT_CURLU, url));
  set(curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https"));
  set(curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https"));
  set(curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L));
  set(curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L));
  set(curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L));
  set(curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L));
  set(curl_easy_setopt(h, CURLOPT_VERBOSE, 0L));
  set(curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf));
  set(curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers));
  set(curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body));
  set(curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer));
  set(curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &on_header));
  set(curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer));
  // A streamed body announced beyond the limit fails before any of it is
  // read. A collected one is cut at the limit instead (on_body).
  if (transfer.sink)
    set(curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE,
                         saturating_cast<curl_off_t>(transfer.max_body)));
  set(curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, timeout ? static_cast<long>(timeout->count()) : 0L));
  if (request.method == Method::Post) {
    set(curl_easy_setopt(h, CURLOPT_POST, 1L));
    set(curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(request.body.size())));
    set(curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data()));
  } else {
    set(curl_easy_setopt(h, CURLOPT_HTTPGET, 1L));
  }
  return set_ok;
}

std::string curl_failure_text(CURLcode code, const char* errbuf) {
  std::string detail = errbuf[0] ? std::string(errbuf) : curl_easy_strerror(code);
  while (!detail.empty() && (detail.back() == '\n' || detail.back() == ' ')) detail.pop_back();
  return detail;
}

// Step 4. Runs the transfer and turns its end into the send's outcome.
SendResult perform(CURL* h, Transfer& transfer, const char* errbuf) {
  const CURLcode code = curl_easy_perform(h);
  transfer.response.status = current_status(h);
  const bool streamed = transfer.sink != nullptr;
  // libcurl refuses an announced length beyond the limit as soon as it reads
  // that header, after the status line but before the head has ended.
  const bool status_known =
      transfer.head_done || (code == CURLE_FILESIZE_EXCEEDED && transfer.response.status >= 200);
  // A streamed answer that is no success: its body is not wanted, so whatever
  // ended its reading (the body callback, libcurl's limit on an announced
  // length, a connection that broke) does not matter.
  if (streamed && status_known && !is_success(transfer.response.status))
    return std::move(transfer.response);
  if (code == CURLE_OK) return std::move(transfer.response);
  // A collected body cut at the limit: the answer as far as it was read.
  if (!streamed && transfer.body_too_large && transfer.head_done) {
    transfer.response.body_cut = true;
    return std::move(transfer.response);
  }
  SendError error;
  error.answer_started = transfer.head_done;
  if (transfer.sink_error) {
    error.kind = SendFailure::Sink;
    error.message = transfer.sink_error->display();
  } else if (streamed && (transfer.body_too_large || code == CURLE_FILESIZE_EXCEEDED)) {
    error.kind = SendFailure::TooLarge;
    error.message = fmt::format("the answer body is longer than {} bytes", transfer.max_body);
  } else {
    error.kind = code == CURLE_OPERATION_TIMEDOUT ? SendFailure::Timeout : SendFailure::Transport;
    error.message = curl_failure_text(code, errbuf);
  }
  return error;
}

}  // namespace

SendResult Client::send(const Request& request) const { return run(request, nullptr, 0); }

SendResult Client::send_streamed(const Request& request, BodySink& sink, uint64_t max_body) const {
  return run(request, &sink, max_body);
}

SendResult Client::run(const Request& request, BodySink* sink, uint64_t max_body) const {
  if (!init_global().ok()) return transport("libcurl could not be initialised");
  FW_TRY(std::unique_ptr<CurlUrl> url, checked_url(request.url));
  FW_TRY(std::unique_ptr<CurlSlist> headers, header_list(request));

  // Only the pooled client keeps connections; one transfer at a time uses them.
  // Declared before the transfer handle so that it is released only after the
  // handle has been cleaned up (which touches the shared cache).
  std::unique_lock<std::mutex> pool_turn;
  if (impl_->pool)
    pool_turn = std::unique_lock<std::mutex>(impl_->pool->transfer, std::try_to_lock);

  CurlEasy easy;
  if (!easy.handle) return transport("libcurl could not make a transfer handle");
  CURL* h = easy.handle;

  Transfer transfer;
  transfer.handle = h;
  transfer.sink = sink;
  transfer.max_body = sink ? max_body : request.max_body;
  std::array<char, CURL_ERROR_SIZE> errbuf{};
  const auto timeout = request.timeout ? request.timeout : impl_->timeout;
  bool set_ok =
      configure_transfer(h, request, url->handle, headers->list, timeout, transfer, errbuf.data());
  if (pool_turn.owns_lock()) {
    set_ok = set_ok && curl_easy_setopt(h, CURLOPT_SHARE, impl_->pool->share) == CURLE_OK &&
             curl_easy_setopt(h, CURLOPT_MAXAGE_CONN, MAX_AGE_SETTING) == CURLE_OK;
  }
  if (!set_ok) return transport("libcurl refused the transfer settings");
  return perform(h, transfer, errbuf.data());
}

Result<std::unique_ptr<Client>> make_request_client() {
  return make_policy_client(PER_REQUEST_TIMEOUT);
}

Result<std::unique_ptr<Client>> make_policy_client(std::chrono::milliseconds total) {
  FW_TRY_STATUS(init_global());
  auto impl = std::make_unique<Client::Impl>();
  impl->timeout = total;
  return std::unique_ptr<Client>(new Client(std::move(impl)));
}

Result<std::shared_ptr<Client>> make_pooled_client() {
  FW_TRY_STATUS(init_global());
  auto pool = std::make_unique<Pool>();
  pool->share = curl_share_init();
  if (!pool->share) return Error::msg("libcurl could not make a share handle");
  bool ok = curl_share_setopt(pool->share, CURLSHOPT_LOCKFUNC, &Pool::lock) == CURLSHE_OK &&
            curl_share_setopt(pool->share, CURLSHOPT_UNLOCKFUNC, &Pool::unlock) == CURLSHE_OK &&
            curl_share_setopt(pool->share, CURLSHOPT_USERDATA, pool.get()) == CURLSHE_OK;
  if (ok) {
    CURLSHcode sc = curl_share_setopt(pool->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
    if (sc != CURLSHE_OK)
      return Error::fmt("sharing the connection cache: {}", curl_share_strerror(sc));
  }
  if (!ok) return Error::msg("libcurl refused the share handle's lock functions");
  auto impl = std::make_unique<Client::Impl>();
  impl->pool = std::move(pool);
  return std::shared_ptr<Client>(new Client(std::move(impl)));
}

Result<std::shared_ptr<Client>> shared_http_client() {
  static Mutex mutex;
  // Never destroyed: detached threads may still send through it at exit.
  static auto* slot = new std::shared_ptr<Client>();
  MutexLock lock(mutex);
  if (!*slot) {
    auto built = make_pooled_client();
    if (!built.ok()) return std::move(built).error().context("{}", CLIENT_BUILD_FAILED);
    *slot = std::move(built.value());
  }
  return *slot;
}

std::optional<std::string> url_host(std::string_view url) {
  CurlUrl parsed;
  if (!parsed.handle) return std::nullopt;
  const std::string text(url);
  if (curl_url_set(parsed.handle, CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return std::nullopt;
  char* host = nullptr;
  if (curl_url_get(parsed.handle, CURLUPART_HOST, &host, 0) != CURLUE_OK) return std::nullopt;
  std::string out(host);
  curl_free(host);
  return out;
}

std::string join_url(std::string_view base, std::string_view path) {
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  std::string url(base);
  url += path;
  return url;
}

namespace {

void append_percent(std::string& out, unsigned char c) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  out += '%';
  out += HEX[c >> 4];
  out += HEX[c & 0x0F];
}

bool is_ascii_alnum(unsigned char c) {
  return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z');
}

void append_form_encoded(std::string& out, std::string_view text) {
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (is_ascii_alnum(c) || c == '*' || c == '-' || c == '.' || c == '_') {
      out += ch;
    } else if (c == ' ') {
      out += '+';
    } else {
      append_percent(out, c);
    }
  }
}

}  // namespace

std::string path_segment(std::string_view value) {
  std::string out;
  if (value == "." || value == "..") {
    for (size_t i = 0; i < value.size(); ++i) append_percent(out, '.');
    return out;
  }
  out.reserve(value.size());
  for (char ch : value) {
    const auto c = static_cast<unsigned char>(ch);
    if (is_ascii_alnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += ch;
    } else {
      append_percent(out, c);
    }
  }
  return out;
}

std::string form_query(std::initializer_list<std::pair<std::string_view, std::string_view>> pairs) {
  std::string out;
  for (const auto& [name, value] : pairs) {
    if (!out.empty()) out += '&';
    append_form_encoded(out, name);
    out += '=';
    append_form_encoded(out, value);
  }
  return out;
}

namespace {

// The registered reason phrases of the HTTP status codes (RFC 9110 and the
// codes registered beside it).
struct Reason {
  int status;
  std::string_view phrase;
};
constexpr Reason REASONS[] = {
    {100, "Continue"},
    {101, "Switching Protocols"},
    {102, "Processing"},
    {103, "Early Hints"},
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {203, "Non-Authoritative Information"},
    {204, "No Content"},
    {205, "Reset Content"},
    {206, "Partial Content"},
    {207, "Multi-Status"},
    {208, "Already Reported"},
    {226, "IM Used"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {303, "See Other"},
    {304, "Not Modified"},
    {305, "Use Proxy"},
    {307, "Temporary Redirect"},
    {308, "Permanent Redirect"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Content Too Large"},
    {414, "URI Too Long"},
    {415, "Unsupported Media Type"},
    {416, "Range Not Satisfiable"},
    {417, "Expectation Failed"},
    {421, "Misdirected Request"},
    {422, "Unprocessable Content"},
    {423, "Locked"},
    {424, "Failed Dependency"},
    {425, "Too Early"},
    {426, "Upgrade Required"},
    {428, "Precondition Required"},
    {429, "Too Many Requests"},
    {431, "Request Header Fields Too Large"},
    {451, "Unavailable For Legal Reasons"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
    {505, "HTTP Version Not Supported"},
    {506, "Variant Also Negotiates"},
    {507, "Insufficient Storage"},
    {508, "Loop Detected"},
    {510, "Not Extended"},
    {511, "Network Authentication Required"},
};

}  // namespace

std::optional<std::string_view> reason_phrase(int status) {
  for (const auto& r : REASONS)
    if (r.status == status) return r.phrase;
  return std::nullopt;
}

std::string status_text(int status) {
  auto phrase = reason_phrase(status);
  return fmt::format("{} {}", status, phrase ? *phrase : std::string_view("<unknown status code>"));
}

}  // namespace fw::http
