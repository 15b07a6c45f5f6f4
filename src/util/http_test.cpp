#include "util/http.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <set>
#include <thread>

#include "testing/eventually.hpp"
#include "testing/fake_release_server.hpp"
#include "testing/fake_service.hpp"
#include "testing/log_capture.hpp"

namespace fw::http {
namespace {

using fw::testing::FakeService;
using fw::testing::Reply;
using namespace std::chrono_literals;

// Accepts one connection, keeps the head of the request it reads, and
// answers 200 with an empty JSON object.
class RawListener {
 public:
  RawListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
        ::listen(fd_, 1) != 0 || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
      ADD_FAILURE() << "cannot listen on 127.0.0.1";
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~RawListener() {
    if (thread_.joinable()) {
      ::shutdown(fd_, SHUT_RDWR);  // wakes accept() when nobody connected
      thread_.join();
    }
    ::close(fd_);
  }
  int port() const { return port_; }
  /// The head of the one request (request line and headers), once answered.
  std::string head() {
    if (thread_.joinable()) thread_.join();
    return head_;
  }

 private:
  void serve() {
    int c = ::accept(fd_, nullptr, nullptr);
    if (c < 0) return;
    std::string got;
    char buf[4096];
    while (got.find("\r\n\r\n") == std::string::npos) {
      ssize_t n = ::recv(c, buf, sizeof buf, 0);
      if (n <= 0) break;
      got.append(buf, static_cast<size_t>(n));
    }
    head_ = got.substr(0, got.find("\r\n\r\n") + 2);
    static const char answer[] =
        "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2\r\n"
        "Connection: close\r\n\r\n{}";
    ::send(c, answer, sizeof answer - 1, MSG_NOSIGNAL);
    ::close(c);
  }

  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::string head_;
};

class HttpTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(fake.start().ok()); }

  std::string url(std::string_view path) const { return fake.root_url() + std::string(path); }

  Request get(std::string_view path) const {
    Request r;
    r.url = url(path);
    return r;
  }

  std::unique_ptr<Client> client(std::chrono::milliseconds total = 5s) {
    auto c = make_policy_client(total);
    EXPECT_TRUE(c.ok());
    return std::move(c).value();
  }

  FakeService fake;
};

TEST(HttpUrl, JoinRemovesEveryTrailingSlashAndNothingElse) {
  struct Case {
    std::string_view base, path, want;
  } cases[] = {
      {"https://x.test/api///", "/me", "https://x.test/api/me"},
      {"https://x.test/api/", "/projects", "https://x.test/api/projects"},
      {"https://x.test/api", "/projects", "https://x.test/api/projects"},
      {"HTTPS://X.Test/API", "/me", "HTTPS://X.Test/API/me"},
      {" https://x.test/api /", "/me", " https://x.test/api /me"},
      {"", "/me", "/me"},
      {"///", "/me", "/me"},
  };
  for (const auto& c : cases) EXPECT_EQ(join_url(c.base, c.path), c.want) << c.base;
}

TEST(HttpUrl, PathSegmentEncodesAllButTheUnreservedBytes) {
  struct Case {
    std::string_view value, want;
  } cases[] = {
      {"p1", "p1"},
      {"", ""},
      {"AZaz09-._~", "AZaz09-._~"},
      {"a/b", "a%2Fb"},
      {"x?y#z", "x%3Fy%23z"},
      {"a b%20", "a%20b%2520"},
      {"../me", "..%2Fme"},
      {".", "%2E"},
      {"..", "%2E%2E"},
      {"...", "..."},
      {".a", ".a"},
      {"\\;=&+:@!$'()*,", "%5C%3B%3D%26%2B%3A%40%21%24%27%28%29%2A%2C"},
      {"\u00fc\u8a9e", "%C3%BC%E8%AA%9E"},
      {std::string_view("\0\r\n\x7f\xff", 5), "%00%0D%0A%7F%FF"},
  };
  for (const auto& c : cases) EXPECT_EQ(path_segment(c.value), c.want) << c.value;
}

TEST(HttpUrl, FormQueryKeepsTheOrderAndEncodesEachPart) {
  EXPECT_EQ(form_query({{"startDate", "2026-01-01T22:00:00+00:00"}, {"limit", "200"}}),
            "startDate=2026-01-01T22%3A00%3A00%2B00%3A00&limit=200");
  EXPECT_EQ(form_query({{"b", "a b"}, {"a", "*-._~"}, {"k=&", "x&y=z/?#%"}, {"e", ""}}),
            "b=a+b&a=*-._%7E&k%3D%26=x%26y%3Dz%2F%3F%23%25&e=");
  EXPECT_EQ(form_query({{"u", "\u00e9"}}), "u=%C3%A9");
  EXPECT_EQ(form_query({}), "");
}

TEST(HttpStatusText, StandardPhraseOrUnknown) {
  struct Case {
    int status;
    std::string_view want;
  } cases[] = {
      {200, "200 OK"},
      {401, "401 Unauthorized"},
      {404, "404 Not Found"},
      {408, "408 Request Timeout"},
      {429, "429 Too Many Requests"},
      {503, "503 Service Unavailable"},
      {299, "299 <unknown status code>"},
      {799, "799 <unknown status code>"},
  };
  for (const auto& c : cases) EXPECT_EQ(status_text(c.status), c.want);
  EXPECT_FALSE(reason_phrase(299).has_value());
  EXPECT_EQ(reason_phrase(400), "Bad Request");
}

TEST_F(HttpTest, AnswerOfAnyStatusIsAResponse) {
  struct Case {
    int status;
    bool success;
  } cases[] = {{200, true},  {201, true},  {299, true},  {300, false},
               {404, false}, {500, false}, {503, false}, {799, false}};
  auto c = client();
  for (const auto& k : cases) {
    std::string path = fmt::format("/status/{}", k.status);
    fake.reply_once(
        "GET", path,
        std::move(Reply::json(k.status, {{"code", k.status}})).with_header("X-Probe", "yes"));
    auto r = c->send(get(path));
    ASSERT_TRUE(r.ok()) << k.status << ": " << r.error().message;
    EXPECT_EQ(r->status, k.status);
    EXPECT_EQ(r->success(), k.success) << k.status;
    EXPECT_EQ(nlohmann::json::parse(r->body), nlohmann::json({{"code", k.status}}));
    EXPECT_EQ(r->header("x-probe"), "yes");
    EXPECT_EQ(r->header("content-type"), "application/json");
  }
}

TEST_F(HttpTest, RedirectIsReturnedNotFollowed) {
  fake.reply_once("GET", "/old", std::move(Reply::text(302, "")).with_header("Location", "/new"));
  auto r = client()->send(get("/old"));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->status, 302);
  EXPECT_EQ(r->header("location"), "/new");
  EXPECT_EQ(fake.request_count(), 1u);
}

TEST_F(HttpTest, BodyTravelsByteForByte) {
  Request r;
  r.method = Method::Post;
  r.url = url("/echo");
  r.header("content-type", "application/json");
  r.body = std::string("{\"a\":\"\xC3\xA9\"}\0tail", 15);
  fake.reply_once("POST", "/echo", Reply::json(201, {}));
  auto answer = client()->send(r);
  ASSERT_TRUE(answer.ok()) << answer.error().message;
  auto got = fake.requests();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].method, "POST");
  EXPECT_EQ(got[0].body, r.body);
  EXPECT_EQ(got[0].header("content-type"), "application/json");
}

// The fake's server library files headers by name and drops empty ones, so the
// head of the request is read here from a bare socket.
TEST(HttpWire, HeadersGoOutInOrderAndEmptyValuesStay) {
  RawListener listener;
  Request r;
  r.method = Method::Post;
  r.url = fmt::format("http://127.0.0.1:{}/api/time-entries", listener.port());
  r.header("Authorization", "Bearer fnwagent:abc")
      .header("x-workspace-id", "")
      .header("content-type", "application/json");
  r.body = "{}";
  auto c = make_policy_client(5s);
  ASSERT_TRUE(c.ok());
  auto answer = (*c)->send(r);
  ASSERT_TRUE(answer.ok()) << answer.error().message;
  std::string head = listener.head();
  ASSERT_EQ(head.rfind("POST /api/time-entries HTTP/1.1\r\n", 0), 0u) << head;
  size_t auth = head.find("\r\nAuthorization: Bearer fnwagent:abc\r\n");
  size_t ws = head.find("\r\nx-workspace-id:\r\n");
  size_t type = head.find("\r\ncontent-type: application/json\r\n");
  ASSERT_NE(auth, std::string::npos) << head;
  ASSERT_NE(ws, std::string::npos) << head;
  ASSERT_NE(type, std::string::npos) << head;
  EXPECT_LT(auth, ws);
  EXPECT_LT(ws, type);
  EXPECT_EQ(head.find("Expect"), std::string::npos) << head;
  EXPECT_EQ(head.find("x-www-form-urlencoded"), std::string::npos) << head;
  // Only the caller's headers: no Accept of libcurl's own.
  EXPECT_EQ(head.find("Accept"), std::string::npos) << head;
}

TEST_F(HttpTest, PostWithoutContentTypeSendsNoFormType) {
  Request r;
  r.method = Method::Post;
  r.url = url("/plain");
  r.body = "x=1";
  fake.reply_once("POST", "/plain", Reply::json(200, {}));
  ASSERT_TRUE(client()->send(r).ok());
  auto got = fake.requests();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].header_count("content-type"), 0u);
}

TEST_F(HttpTest, LargePostIsSentWithoutExpect) {
  Request r;
  r.method = Method::Post;
  r.url = url("/big");
  r.header("content-type", "application/json");
  r.body = "\"" + std::string(3 << 20, 'a') + "\"";
  fake.reply_once("POST", "/big", Reply::json(201, {}));
  auto answer = client()->send(r);
  ASSERT_TRUE(answer.ok()) << answer.error().message;
  EXPECT_EQ(answer->status, 201);
  auto got = fake.requests();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].header_count("expect"), 0u);
  EXPECT_EQ(got[0].body.size(), r.body.size());
  EXPECT_EQ(got[0].body, r.body);
}

TEST_F(HttpTest, TimeOutIsToldApartFromOtherFailures) {
  auto c = client(300ms);
  fake.reply_always("GET", "/hang", Reply::hang());
  fake.reply_always("GET", "/slow", std::move(Reply::json(200, {})).after(2s));
  fake.reply_always("GET", "/quick", std::move(Reply::json(200, {})).after(20ms));
  fake.reply_always("GET", "/drop", Reply::drop(4096, 100));

  for (std::string_view path : {"/hang", "/slow"}) {
    auto start = std::chrono::steady_clock::now();
    auto r = c->send(get(path));
    ASSERT_FALSE(r.ok()) << path;
    EXPECT_EQ(r.error().kind, SendFailure::Timeout) << path << ": " << r.error().message;
    // libcurl may end the wait a fraction of a millisecond early.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 250ms);
  }
  auto quick = c->send(get("/quick"));
  ASSERT_TRUE(quick.ok()) << quick.error().message;

  // A drop is a transport failure whenever it happens: with a time-out far
  // beyond it, so that a slow machine cannot turn it into a time-out.
  auto dropped = client()->send(get("/drop"));
  ASSERT_FALSE(dropped.ok());
  EXPECT_EQ(dropped.error().kind, SendFailure::Transport) << dropped.error().message;
  EXPECT_FALSE(dropped.error().message.empty());
}

TEST_F(HttpTest, RequestTimeOutOverridesTheClients) {
  fake.reply_always("GET", "/hang", Reply::hang());
  auto pooled = make_pooled_client();
  ASSERT_TRUE(pooled.ok());
  EXPECT_FALSE((*pooled)->timeout().has_value());
  Request r = get("/hang");
  r.timeout = 200ms;
  auto policy = client(60s);
  for (const Client* c : {pooled->get(), policy.get()}) {
    auto answer = c->send(r);
    ASSERT_FALSE(answer.ok());
    EXPECT_TRUE(answer.error().is_timeout()) << answer.error().message;
  }
}

TEST_F(HttpTest, RefusedAndUnresolvedAreTransportFailures) {
  FakeService gone;
  ASSERT_TRUE(gone.start().ok());
  std::string refused = gone.root_url() + "/api/me";
  gone.stop();
  auto c = client();
  for (const std::string& u : {refused, std::string("http://fennowick-test.invalid/api/me")}) {
    Request r;
    r.url = u;
    auto answer = c->send(r);
    ASSERT_FALSE(answer.ok()) << u;
    EXPECT_EQ(answer.error().kind, SendFailure::Transport) << u << ": " << answer.error().message;
    EXPECT_FALSE(answer.error().message.empty());
  }
}

TEST_F(HttpTest, UrlsThatCannotBeSentLeaveNoRequest) {
  std::string hostport = fmt::format("127.0.0.1:{}", fake.port());
  const std::string cases[] = {
      hostport + "/api/me",                             // no scheme
      fmt::format("localhost:{}/api/me", fake.port()),  // no scheme, looks like one
      "ftp://" + hostport + "/api/me",
      "file:///etc/passwd",
      "http://[::1/api/me",
      "",
  };
  auto c = client();
  for (const auto& u : cases) {
    Request r;
    r.url = u;
    auto answer = c->send(r);
    ASSERT_FALSE(answer.ok()) << u;
    EXPECT_EQ(answer.error().kind, SendFailure::Transport) << u;
  }
  EXPECT_EQ(fake.request_count(), 0u);
}

TEST_F(HttpTest, HeaderValuesWithLineBreaksOrNulAreRefusedBeforeSending) {
  const std::string secret = "fnwagent:s3cret";
  struct Case {
    std::string name, value;
  } cases[] = {
      {"Authorization", "Bearer " + secret + "\r\nX-Injected: 1"},
      {"Authorization", "Bearer " + secret + "\n"},
      {"x-workspace-id", "ws\r" + secret},
      {"x-workspace-id", std::string("ws\0", 3) + secret},
      {"Bad Name", "v"},
      {"Bad:Name", "v"},
      {"", "v"},
  };
  auto c = client();
  for (const auto& k : cases) {
    Request r = get("/api/me");
    r.header("accept", "application/json").header(k.name, k.value);
    auto answer = c->send(r);
    ASSERT_FALSE(answer.ok()) << k.name;
    EXPECT_EQ(answer.error().kind, SendFailure::Transport);
    EXPECT_EQ(answer.error().message.find(secret), std::string::npos) << answer.error().message;
  }
  EXPECT_EQ(fake.request_count(), 0u);
}

TEST_F(HttpTest, AnAnswerBodyIsReadUpToTheRequestsLimitAndNoFurther) {
  auto c = client(60s);
  constexpr size_t LIMIT = 300000;
  fake.reply_once("GET", "/at-limit", Reply::stream(LIMIT));
  fake.reply_once("GET", "/announced", Reply::stream(LIMIT + 1));
  fake.reply_once("GET", "/chunked", Reply::stream(LIMIT + 1, true));
  fake.reply_once("GET", "/refused", Reply::text(404, std::string(3 * LIMIT, 'y'), "text/html"));
  const auto limited = [&](std::string_view path) {
    Request r = get(path);
    r.max_body = LIMIT;
    return c->send(r);
  };

  auto whole = limited("/at-limit");
  ASSERT_TRUE(whole.ok()) << whole.error().message;
  EXPECT_FALSE(whole->body_cut);
  EXPECT_EQ(whole->body, std::string(LIMIT, 'x'));
  // One byte more, announced or not, and the answer of any status: cut at the
  // limit, the status and headers as they came.
  for (std::string_view path : {"/announced", "/chunked"}) {
    auto cut = limited(path);
    ASSERT_TRUE(cut.ok()) << path << ": " << cut.error().message;
    EXPECT_EQ(cut->status, 200) << path;
    EXPECT_TRUE(cut->body_cut) << path;
    EXPECT_EQ(cut->body, std::string(LIMIT, 'x')) << path;
  }
  auto refused = limited("/refused");
  ASSERT_TRUE(refused.ok()) << refused.error().message;
  EXPECT_EQ(refused->status, 404);
  EXPECT_EQ(refused->header("content-type"), "text/html");
  EXPECT_TRUE(refused->body_cut);
  EXPECT_EQ(refused->body, std::string(LIMIT, 'y'));

  // A request that sets no limit of its own reads MAX_RESPONSE_BODY. The
  // time-out only ends a hang: 32 MiB through the ThreadSanitizer build on a
  // busy machine took more than 30 s.
  auto big = client(180s);
  fake.reply_once("GET", "/default", Reply::stream(MAX_RESPONSE_BODY + 1, true));
  auto at_default = big->send(get("/default"));
  ASSERT_TRUE(at_default.ok()) << at_default.error().message;
  EXPECT_TRUE(at_default->body_cut);
  EXPECT_EQ(at_default->body.size(), MAX_RESPONSE_BODY);
}

TEST(HttpUrl, HostAsTheClientReadsIt) {
  struct Case {
    const char* url;
    std::optional<std::string> host;
  } cases[] = {
      {"http://127.0.0.1:8080/x", "127.0.0.1"},
      {"https://localhost/", "localhost"},
      {"http://localhost.example.com/", "localhost.example.com"},
      {"http://127.0.0.1@example.com/", "example.com"},
      {"http://user:pw@127.0.0.1:1/", "127.0.0.1"},
      {"http://[::1]:80/", "[::1]"},
      {"http://0x7f.0.0.1/", "127.0.0.1"},
      {"example.com/file", std::nullopt},
      {"http://exa mple.com/", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(url_host(c.url), c.host) << c.url;
}

// Collects a streamed body; can be told to refuse the piece after `fail_after` bytes.
class CollectingSink final : public BodySink {
 public:
  Status write(std::string_view piece) override {
    if (fail_after && body.size() + piece.size() > *fail_after) return Error::msg("disk full");
    body.append(piece);
    ++pieces;
    return {};
  }
  std::string body;
  size_t pieces = 0;
  std::optional<size_t> fail_after;
};

class HttpStreamed : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(server.start().ok()); }
  SendResult get(const std::string& path, BodySink& sink, uint64_t max_body,
                 std::chrono::milliseconds total = 10s) {
    auto c = make_policy_client(total);
    EXPECT_TRUE(c.ok());
    Request r;
    r.url = server.url(path);
    return (*c)->send_streamed(r, sink, max_body);
  }
  testing::FakeReleaseServer server;
};

TEST_F(HttpStreamed, TheBodyOfASuccessGoesToTheSinkUpToTheLimit) {
  server.serve("/exact", testing::ReleaseReply::generated(300000, 7));
  server.serve("/chunked", testing::ReleaseReply::generated(300000, 7, true));
  for (const char* path : {"/exact", "/chunked"}) {
    CollectingSink sink;
    auto r = get(path, sink, 300000);
    ASSERT_TRUE(r.ok()) << path << ": " << r.error().message;
    EXPECT_EQ(r->status, 200);
    EXPECT_TRUE(r->body.empty());
    EXPECT_EQ(sink.body, testing::generated_body(300000, 7)) << path;
    EXPECT_GT(sink.pieces, 1u) << "handed over as it arrived";
  }
  // One byte more than the limit: refused when announced, before anything is
  // read; stopped at the limit when not.
  CollectingSink announced;
  auto over = get("/exact", announced, 299999);
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error().kind, SendFailure::TooLarge);
  EXPECT_TRUE(announced.body.empty());
  CollectingSink chunked;
  over = get("/chunked", chunked, 299999);
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error().kind, SendFailure::TooLarge);
  EXPECT_LE(chunked.body.size(), 299999u);
}

TEST_F(HttpStreamed, AnEndlessBodyIsNotReadBeyondTheLimit) {
  server.serve("/endless", testing::ReleaseReply::generated(testing::ENDLESS_BODY, 1, true));
  CollectingSink sink;
  auto r = get("/endless", sink, 1 << 20);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, SendFailure::TooLarge);
  EXPECT_TRUE(r.error().answer_started);
  EXPECT_LE(sink.body.size(), size_t{1} << 20);
  // The server stopped once the client went away: what it sent fits in the
  // limit and the sockets' buffers.
  EXPECT_TRUE(testing::eventually(
      [&] { return server.requests().size() == 1 && server.body_bytes_sent() > 0; }));
  server.stop();
  EXPECT_LT(server.body_bytes_sent(), uint64_t{32} << 20);
}

TEST_F(HttpStreamed, OtherAnswersComeBackWithTheirBodiesUnread) {
  server.serve("/missing", testing::ReleaseReply::bytes("no such release", 404));
  server.serve("/moved", testing::ReleaseReply::redirect("ftp://elsewhere/x"));
  auto huge = testing::ReleaseReply::generated(uint64_t{1} << 40);
  huge.status = 500;
  server.serve("/huge-error", huge);
  struct Case {
    const char* path;
    int status;
  } cases[] = {{"/missing", 404}, {"/moved", 302}, {"/huge-error", 500}};
  for (const auto& c : cases) {
    CollectingSink sink;
    auto r = get(c.path, sink, 1024);
    ASSERT_TRUE(r.ok()) << c.path << ": " << r.error().message;
    EXPECT_EQ(r->status, c.status) << c.path;
    EXPECT_TRUE(sink.body.empty()) << c.path;
    EXPECT_TRUE(r->body.empty()) << c.path;
  }
  EXPECT_EQ(server.requests().size(), 3u) << "no redirect followed";
}

TEST_F(HttpStreamed, FailuresSayWhetherTheAnswerHadBegun) {
  server.serve("/cut", testing::ReleaseReply::truncated(100000, 10000));
  server.serve("/hang", testing::ReleaseReply::hang());
  server.serve("/body", testing::ReleaseReply::generated(200000));

  CollectingSink cut;
  auto r = get("/cut", cut, 1 << 20);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, SendFailure::Transport);
  EXPECT_TRUE(r.error().answer_started);
  EXPECT_EQ(cut.body, testing::generated_body(10000));

  CollectingSink hang;
  r = get("/hang", hang, 1 << 20, 300ms);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, SendFailure::Timeout);
  EXPECT_FALSE(r.error().answer_started);

  CollectingSink refusing;
  refusing.fail_after = 50000;
  r = get("/body", refusing, 1 << 20);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, SendFailure::Sink);
  EXPECT_EQ(r.error().message, "disk full");
  EXPECT_LE(refusing.body.size(), 50000u);

  const int closed_port = server.port();
  server.stop();
  CollectingSink refused;
  auto c = make_policy_client(5s);
  Request req;
  req.url = fmt::format("http://127.0.0.1:{}/body", closed_port);
  r = (*c)->send_streamed(req, refused, 1024);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, SendFailure::Transport);
  EXPECT_FALSE(r.error().answer_started);
}

TEST_F(HttpTest, AuthorizationValueNeverShowsInErrorsOrLogs) {
  const std::string token = "fnwagent:never-shown-4f1c";
  fw::testing::LogCapture capture;
  fake.reply_always("GET", "/hang", Reply::hang());
  fake.reply_always("GET", "/drop", Reply::drop());
  fake.reply_always("GET", "/denied", Reply::json(401, {{"detail", "bad token"}}));
  FakeService gone;
  ASSERT_TRUE(gone.start().ok());
  std::string refused = gone.root_url() + "/api/me";
  gone.stop();

  // Only the request that gets no answer has a short time-out: the others
  // must end as they do (an answer, a drop, a refusal), never by racing it.
  auto c = client();
  std::vector<std::string> texts;
  for (const std::string& u : {url("/hang"), url("/drop"), url("/denied"), refused,
                               fmt::format("127.0.0.1:{}/api/me", fake.port())}) {
    Request r;
    r.url = u;
    if (u == url("/hang")) r.timeout = 300ms;
    r.header("Authorization", "Bearer " + token);
    auto answer = c->send(r);
    if (!answer.ok()) texts.push_back(answer.error().to_error().display());
  }
  EXPECT_EQ(texts.size(), 4u);
  for (const auto& t : texts) EXPECT_EQ(t.find(token), std::string::npos) << t;
  EXPECT_FALSE(capture.contains(token)) << capture.dump();
}

TEST(HttpSharedClient, OneClientForTheProcess) {
  std::vector<std::shared_ptr<Client>> seen(8);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < seen.size(); ++i)
    threads.emplace_back([&seen, i] {
      auto c = shared_http_client();
      if (c.ok()) seen[i] = *c;
    });
  for (auto& t : threads) t.join();
  for (const auto& c : seen) {
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c.get(), seen[0].get());
  }
  EXPECT_FALSE(seen[0]->timeout().has_value());
}

// Reuse is told by the client port the fake saw: one port, one connection.
TEST_F(HttpTest, PooledClientReusesAConnectionOnlyWhileRecentlyUsed) {
  auto pooled = make_pooled_client();
  ASSERT_TRUE(pooled.ok());
  const Client& c = **pooled;
  auto send = [&] {
    Request r = get("/api/me");
    r.timeout = testing::PATIENCE;
    auto answer = c.send(r);
    ASSERT_TRUE(answer.ok()) << answer.error().message;
  };
  for (int i = 0; i < 5; ++i) send();
  auto pass = fake.requests();
  ASSERT_EQ(pass.size(), 5u);
  for (const auto& r : pass) EXPECT_EQ(r.client_port, pass[0].client_port);

  // The fake keeps connections open for 60 s; only the client's 4 s rule closes it.
  std::this_thread::sleep_for(POOL_IDLE_TIMEOUT + 300ms);
  send();
  auto after = fake.requests();
  ASSERT_EQ(after.size(), 6u);
  EXPECT_NE(after[5].client_port, pass[0].client_port);

  // A fresh policy client does not keep its connection.
  auto single = client();
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(single->send(get("/api/me")).ok());
  auto singles = fake.requests();
  ASSERT_EQ(singles.size(), 8u);
  EXPECT_NE(singles[6].client_port, singles[7].client_port);
}

TEST_F(HttpTest, PooledClientServesSeveralThreadsAtOnce) {
  auto pooled = make_pooled_client();
  ASSERT_TRUE(pooled.ok());
  fake.reply_always("POST", "/api/app-usage/echo",
                    std::move(Reply::json(200, {{"ok", true}})).after(5ms));
  std::atomic<int> answered{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 10; ++i) {
        Request r;
        r.method = Method::Post;
        r.url = url("/api/app-usage/echo");
        r.header("content-type", "application/json");
        r.body = fmt::format("{{\"t\":{},\"i\":{}}}", t, i);
        r.timeout = testing::PATIENCE;
        auto answer = (*pooled)->send(r);
        if (answer.ok() && answer->status == 200) ++answered;
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(answered.load(), 60);
  std::set<std::string> bodies;
  for (const auto& r : fake.requests()) bodies.insert(r.body);
  EXPECT_EQ(bodies.size(), 60u);
}

}  // namespace
}  // namespace fw::http
