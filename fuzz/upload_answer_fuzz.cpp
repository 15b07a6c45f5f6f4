// The readers of an upload's answer on any status and body, as the three
// upload passes read them: the time-entry verdict (status and body), the
// screenshot and app-usage verdicts (status), the screenshot refusal's stored
// text and the app-usage acknowledgement. All three passes must agree on
// which answers are kept for a retry; what is stored is valid UTF-8 (the
// spool refuses to read back anything else); a refusal's excerpt is the
// body's beginning.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_check.hpp"
#include "server/app_usage_upload.hpp"
#include "server/screenshot_upload.hpp"
#include "server/segment_upload.hpp"
#include "util/http.hpp"
#include "util/json_strict.hpp"
#include "util/text.hpp"

namespace {

using fw::server::AppUsageVerdict;
using fw::server::ScreenshotVerdict;
using fw::server::SegmentVerdict;

void check_time_entry(int status, const std::string& body) {
  const SegmentVerdict verdict = fw::server::judge_time_entry_answer(status, body);
  const SegmentVerdict plain = fw::server::judge_time_entry_answer(status, "");
  if (status != 409) {
    // Only a conflict's body says anything.
    FUZZ_CHECK(verdict.kind == plain.kind && verdict.reason == plain.reason);
  } else {
    FUZZ_CHECK(verdict.kind != SegmentVerdict::Kind::Retry);
  }
  if (verdict.kind == SegmentVerdict::Kind::Refused) {
    FUZZ_CHECK(!verdict.reason.empty() && fw::text::is_valid_utf8(verdict.reason));
  } else {
    FUZZ_CHECK(verdict.reason.empty());
  }
  const bool success = status >= 200 && status <= 299;
  if (success) FUZZ_CHECK(verdict.kind == SegmentVerdict::Kind::Accepted);

  const ScreenshotVerdict shot = fw::server::judge_screenshot_answer(status);
  const AppUsageVerdict usage = fw::server::judge_app_usage_answer(status);
  const bool retry = verdict.kind == SegmentVerdict::Kind::Retry;
  FUZZ_CHECK(retry == (shot == ScreenshotVerdict::RetryCounted ||
                       shot == ScreenshotVerdict::RetryUncounted));
  FUZZ_CHECK(retry ==
             (usage == AppUsageVerdict::RetryCounted || usage == AppUsageVerdict::RetryUncounted));
  FUZZ_CHECK((shot == ScreenshotVerdict::RetryUncounted) ==
             (usage == AppUsageVerdict::RetryUncounted));
  FUZZ_CHECK(success == (usage == AppUsageVerdict::Accepted));
}

void check_screenshot_refusal(int status, const std::string& body) {
  // What the screenshot pass stores on a refused row.
  const std::string excerpt(fw::text::cut_chars(body, fw::server::SCREENSHOT_ERROR_EXCERPT_CHARS));
  const std::string stored = fmt::format("HTTP {}: {}", fw::http::status_text(status), excerpt);
  FUZZ_CHECK(fw::text::is_valid_utf8(stored));
  FUZZ_CHECK(body.compare(0, excerpt.size(), excerpt) == 0);
  const size_t chars = fw::text::char_count(excerpt);
  FUZZ_CHECK(chars <= fw::server::SCREENSHOT_ERROR_EXCERPT_CHARS);
  if (excerpt.size() < body.size()) FUZZ_CHECK(chars == fw::server::SCREENSHOT_ERROR_EXCERPT_CHARS);
}

void check_ack(const std::string& raw) {
  const auto ack = fw::server::parse_app_usage_ack(raw);
  if (!ack.ok()) return;
  const auto doc = fw::json::parse_strict(raw);
  FUZZ_CHECK(doc.ok() && doc->is_object());
  const auto count = [&](const char* key) -> uint64_t {
    auto it = doc->find(key);
    if (it == doc->end()) return 0;
    FUZZ_CHECK(it->is_number_unsigned());
    return it->get<uint64_t>();
  };
  FUZZ_CHECK(count("received") == ack->received);
  FUZZ_CHECK(count("inserted") == ack->inserted);
  FUZZ_CHECK(count("duplicates") == ack->duplicates);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  // Mostly the statuses a server sends, now and then any number at all.
  const int status =
      in.ConsumeBool() ? in.ConsumeIntegralInRange<int>(100, 699) : in.ConsumeIntegral<int>();
  const std::string raw = in.ConsumeRemainingBytesAsString();
  // The passes read the body as http::Response::body_text() gives it.
  const std::string body = fw::text::from_utf8_lossy(raw);
  FUZZ_CHECK(fw::text::is_valid_utf8(body));
  check_time_entry(status, body);
  check_screenshot_refusal(status, body);
  check_ack(raw);
  return 0;
}
