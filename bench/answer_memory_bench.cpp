// What one answer of the service can cost the agent. Every reader of an
// answer has limits (server/answers.hpp): the bytes of the body read and the
// values its JSON may hold. For each reader this bench scripts the fake
// service on loopback with the largest answers those limits let through, in
// shapes that fill them (the most values as small numbers; the most values
// as texts that fill the body; one text that fills it; for the lists, whole
// records), and with answers beyond them (a 1 GiB body, 31 MiB of empty
// objects, one value too many, nesting too deep), and runs the reader itself
// through the real HTTP client.
//
//   answer-memory-bench
//
// Prints, for each reader and answer, the peak of the C++ heap of the
// reading thread (every operator new less every delete, from the request's
// start to the reader's end; libcurl's own buffers, a fixed 16 KiB a
// transfer, aside), and what the reader made of it ("data", or its error's
// last phrase). The largest answer a reader accepts costs at most a small
// multiple of its body limit (target: at most 16 times, 64 MiB for the
// lists), and an answer beyond the limits no more than one within them.

#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "conditions.hpp"
#include "server/account.hpp"
#include "server/answers.hpp"
#include "server/app_usage_upload.hpp"
#include "server/projects.hpp"
#include "server/screenshot_config.hpp"
#include "server/segment_upload.hpp"
#include "server/service_requests.hpp"
#include "server/sync_context.hpp"
#include "server/tracked_today.hpp"
#include "spool/local_db.hpp"
#include "testing/fake_service.hpp"
#include "testing/spool_rows.hpp"
#include "testing/temp_dir.hpp"
#include "util/clock.hpp"
#include "util/http.hpp"

// The reading thread's heap: counted only while `counting` is set, on that
// thread alone (the fake service's threads build and send the answers).
namespace {
thread_local bool counting = false;
thread_local int64_t heap_now = 0;
thread_local int64_t heap_peak = 0;

void* counted_new(size_t n) {
  void* p = std::malloc(n == 0 ? 1 : n);
  if (p == nullptr) throw std::bad_alloc();
  if (counting) {
    heap_now += static_cast<int64_t>(malloc_usable_size(p));
    heap_peak = std::max(heap_peak, heap_now);
  }
  return p;
}

void counted_delete(void* p) noexcept {
  if (p == nullptr) return;
  if (counting) heap_now -= static_cast<int64_t>(malloc_usable_size(p));
  std::free(p);
}
}  // namespace

void* operator new(size_t n) { return counted_new(n); }
void* operator new[](size_t n) { return counted_new(n); }
void operator delete(void* p) noexcept { counted_delete(p); }
void operator delete[](void* p) noexcept { counted_delete(p); }
void operator delete(void* p, size_t) noexcept { counted_delete(p); }
void operator delete[](void* p, size_t) noexcept { counted_delete(p); }

namespace {

using fw::server::AnswerLimit;
using fw::testing::FakeService;
using fw::testing::Reply;

const char* const PROJECT = "11111111-1111-4111-8111-111111111111";

int fail(const std::string& what) {
  std::fprintf(stderr, "answer-memory-bench: %s\n", what.c_str());
  return 1;
}

// How a reader's answer holds its elements, and the values and bytes that
// holding costs.
enum class Frame { Array, Items, Padding };

struct Framed {
  std::string open, close;
  size_t values;
};

Framed frame_of(Frame f) {
  switch (f) {
    case Frame::Array:
      return {"[", "]", 1};
    case Frame::Items:
      return {R"({"items":[)", "]}", 3};
    case Frame::Padding:
      break;
  }
  return {R"({"padding":[)", "]}", 3};
}

// A record of a list, with a text of `text` bytes, and the values it holds.
struct Record {
  std::function<std::string(size_t i, const std::string& text)> make;
  size_t values = 0;
};

struct Reader {
  std::string name;
  AnswerLimit limit;
  std::string method, path;
  Frame frame;
  std::optional<Record> record;
  int status = 200;
  std::function<void()> before;       // outside the count: a row to upload
  std::function<std::string()> read;  // "data", or the reader's error
};

std::string join(const std::vector<std::string>& elements, const Framed& f) {
  std::string out = f.open;
  for (size_t i = 0; i < elements.size(); ++i) {
    if (i > 0) out += ',';
    out += elements[i];
  }
  return out + f.close;
}

std::string elements_body(size_t n, const std::function<std::string(size_t)>& element,
                          const Framed& f) {
  std::vector<std::string> elements;
  elements.reserve(n);
  for (size_t i = 0; i < n; ++i) elements.push_back(element(i));
  return join(elements, f);
}

struct Answer {
  std::string shape;
  Reply reply;
  bool within = true;  // within the reader's limits
};

// The answers for one reader: within its limits, then beyond them.
std::vector<Answer> answers_for(const Reader& r) {
  const Framed f = frame_of(r.frame);
  const size_t body = r.limit.max_body;
  const size_t n = r.limit.max_values - f.values;  // elements of one value each
  const size_t room = body - f.open.size() - f.close.size();
  std::vector<Answer> out;
  const auto json = [&](std::string text) {
    return Reply::text(r.status, std::move(text), "application/json");
  };

  out.push_back(
      {fmt::format("{} numbers", n), json(elements_body(
                                         n, [](size_t) { return std::string("0"); }, f))});
  const size_t text = room / n >= 3 ? room / n - 3 : 0;
  out.push_back({fmt::format("{} texts of {} bytes", n, text),
                 json(elements_body(
                     n, [&](size_t) { return '"' + std::string(text, 'x') + '"'; }, f))});
  out.push_back({fmt::format("one text of {}", fw::server::size_text(room - 2)),
                 json(join({'"' + std::string(room - 2, 'x') + '"'}, f))});
  if (r.record) {
    const size_t records = (r.limit.max_values - f.values) / r.record->values;
    const size_t skeleton = r.record->make(0, "").size();
    const size_t per = room / records - 1 - skeleton;
    out.push_back(
        {fmt::format("{} records, texts of {} bytes", records, per),
         json(elements_body(
             records, [&](size_t i) { return r.record->make(i, std::string(per, 'x')); }, f))});
  }

  Reply huge = Reply::stream(size_t{1} << 30);
  huge.content_type = "application/json";
  huge.status = r.status;
  out.push_back({"1 GiB", std::move(huge), false});
  // Tiny values up to the HTTP layer's own limit, as a costly answer is built.
  const size_t tiny = (fw::http::MAX_RESPONSE_BODY - (size_t{1} << 20)) / 3;
  out.push_back({fmt::format("{} empty objects, 31 MiB", tiny),
                 json(elements_body(
                     tiny, [](size_t) { return std::string("{}"); }, f)),
                 false});
  out.push_back({fmt::format("{} numbers (one value too many)", n + 1),
                 json(elements_body(
                     n + 1, [](size_t) { return std::string("0"); }, f)),
                 false});
  out.push_back({"nesting 129 deep", json(std::string(129, '[') + std::string(129, ']')), false});
  return out;
}

std::string mib(int64_t bytes) {
  return fmt::format("{:.2f} MiB", static_cast<double>(bytes) / (1 << 20));
}

// The error's last phrase (what the reader refused), or "data".
template <typename T>
std::string outcome(const fw::Result<T>& r) {
  if (r.ok()) return "data";
  const std::string all = r.error().display();
  const size_t colon = all.rfind(": ");
  return colon == std::string::npos ? all : all.substr(colon + 2);
}

}  // namespace

int main() {
  fw::bench::print_conditions("1 reading, plus the fake service's threads in the process");

  FakeService fake;
  if (auto started = fake.start(); !started.ok()) return fail(started.error().display());
  auto made = fw::http::make_request_client();
  if (!made.ok()) return fail(made.error().display());
  const fw::http::Client& client = **made;
  const std::string workspace = fake.config().workspace_id;
  const fw::server::ApiContext api{fake.base_url(), workspace, fake.config().token};
  const fw::server::SyncContext sync = fw::server::sync_context_for(
      {.api_base_url = fake.base_url(), .workspace_id = workspace, .default_project_id = PROJECT},
      fake.config().token);

  fw::testing::TempDir dir;
  auto opened = fw::spool::LocalDb::open(dir / "agent.db");
  if (!opened.ok()) return fail(opened.error().detail);
  fw::spool::LocalDb spool = std::move(opened).value();
  int rows = 0;
  const auto queue_segment = [&] {
    (void)spool.conn().exec("DELETE FROM pending_segments");
    fw::testing::QueuedSegment row;
    row.id = fmt::format("0190a1b2-0000-7000-8000-{:012}", ++rows);
    row.workspace_id = workspace;
    row.project_id = PROJECT;
    fw::testing::queue_row(spool, row);
  };
  const auto queue_span = [&] {
    (void)spool.conn().exec("DELETE FROM pending_app_usage");
    fw::testing::QueuedAppUsage row;
    row.id = fmt::format("span-{}", ++rows);
    row.workspace_id = workspace;
    fw::testing::queue_row(spool, row);
  };

  // What an upload pass made of its one row.
  const auto drained = [](const fw::Result<fw::server::DrainReport>& report) {
    if (!report.ok()) return outcome(report);
    return fmt::format("{} uploaded, {} pending", report->uploaded, report->pending);
  };

  const Record project{[](size_t i, const std::string& text) {
                         return fmt::format(R"({{"id":"{:036}","name":"{}"}})", i, text);
                       },
                       5};
  const Record task{[](size_t i, const std::string& text) {
                      return fmt::format(
                          R"({{"id":"{:036}","projectId":"{}","name":"{}","status":"todo"}})", i,
                          PROJECT, text);
                    },
                    9};
  const Record entry{[](size_t, const std::string& text) {
                       return fmt::format(R"({{"durationSeconds":60,"description":"{}"}})", text);
                     },
                     5};

  const std::vector<Reader> readers = {
      {"projects", fw::server::LIST_ANSWER, "GET", FakeService::api("/projects"), Frame::Array,
       project, 200, nullptr,
       [&] {
         auto got =
             fw::server::get_json(client, api, fw::server::PROJECTS_PATH, fw::server::LIST_ANSWER);
         if (got.ok()) {
           const auto items = fw::server::parse_project_list(*got);
           const nlohmann::ordered_json page = fw::server::serialize_project_items(items);
           if (page.empty()) return std::string("data (no project)");
         }
         return outcome(got);
       }},
      {"tasks", fw::server::LIST_ANSWER, "GET",
       FakeService::api(fw::server::project_tasks_path(PROJECT)), Frame::Array, task, 200, nullptr,
       [&] {
         auto got = fw::server::get_json(client, api, fw::server::project_tasks_path(PROJECT),
                                         fw::server::LIST_ANSWER);
         if (got.ok()) {
           nlohmann::ordered_json page = nlohmann::ordered_json::array();
           for (const auto& t : fw::server::parse_task_list(*got))
             page.push_back(fw::server::serialize_task(t));
           if (page.empty()) return std::string("data (no task)");
         }
         return outcome(got);
       }},
      {"workspaces", fw::server::WORKSPACES_ANSWER, "GET", FakeService::api("/me/workspaces"),
       Frame::Array, std::nullopt, 200, nullptr,
       [&] { return outcome(fw::server::fetch_workspace_label(client, api)); }},
      {"time entries", fw::server::TIME_ENTRIES_ANSWER, "GET", FakeService::api("/time-entries"),
       Frame::Items, entry, 200, nullptr,
       [&] {
         return outcome(fw::server::fetch_today_tracked_seconds(client, api, fw::system_clock()));
       }},
      {"/me", fw::server::RECORD_ANSWER, "GET", FakeService::api("/me"), Frame::Padding,
       std::nullopt, 200, nullptr,
       [&] { return outcome(fw::server::fetch_account_info(client, api)); }},
      {"created task", fw::server::RECORD_ANSWER, "POST",
       FakeService::api(fw::server::project_tasks_path(PROJECT)), Frame::Padding, std::nullopt, 201,
       nullptr,
       [&] {
         auto checked = fw::server::check_new_task("Write", std::nullopt, "todo");
         if (!checked.ok()) return outcome(checked);
         return outcome(fw::server::create_task(client, api, PROJECT, *checked));
       }},
      {"screenshot policy", fw::server::POLICY_ANSWER, "GET",
       FakeService::api("/screenshots/agent-config"), Frame::Padding, std::nullopt, 200, nullptr,
       [&] { return outcome(fw::server::fetch_screenshot_config(sync)); }},
      {"app-usage settings", fw::server::POLICY_ANSWER, "GET",
       FakeService::api("/app-usage/settings"), Frame::Padding, std::nullopt, 200, nullptr,
       [&] {
         auto got = fw::server::fetch_app_usage_settings(sync);
         if (got.ok()) return std::string("data");
         return outcome(fw::Result<bool>(got.error().error));
       }},
      {"segment acknowledgement", fw::server::UPLOAD_ANSWER, "POST",
       FakeService::api("/time-entries"), Frame::Padding, std::nullopt, 201, queue_segment,
       [&] {
         return drained(fw::server::TEST_drain_time_entries(spool, sync, fw::system_clock()));
       }},
      {"app-usage acknowledgement", fw::server::UPLOAD_ANSWER, "POST",
       FakeService::api("/app-usage"), Frame::Padding, std::nullopt, 201, queue_span,
       [&] { return drained(fw::server::TEST_drain_app_usage(spool, sync, fw::system_clock())); }},
  };

  std::printf("%-26s %-36s %10s  %s\n", "reader (body, values)", "answer", "peak heap", "outcome");
  for (const Reader& r : readers) {
    const std::string limits = fmt::format(
        "{} ({}, {})", r.name, fw::server::size_text(r.limit.max_body), r.limit.max_values);
    int64_t largest_within = 0, largest_beyond = 0;
    const std::vector<Answer> answers = answers_for(r);
    for (size_t i = 0; i < answers.size(); ++i) {
      const Answer& a = answers[i];
      const bool within = a.within;
      if (r.before) r.before();
      fake.reply_once(r.method, r.path, a.reply);
      counting = true;
      heap_now = 0;
      heap_peak = 0;
      std::string what = r.read();
      counting = false;
      fake.clear_replies();
      (within ? largest_within : largest_beyond) =
          std::max(within ? largest_within : largest_beyond, heap_peak);
      std::printf("%-26s %-36s %10s  %s\n", i == 0 ? limits.c_str() : "", a.shape.c_str(),
                  mib(heap_peak).c_str(), what.c_str());
    }
    std::printf("%-26s %-36s %10s  (%.1f times the body limit; beyond the limits: %s)\n", "",
                "largest within the limits", mib(largest_within).c_str(),
                static_cast<double>(largest_within) / static_cast<double>(r.limit.max_body),
                mib(largest_beyond).c_str());
  }
  return 0;
}
