#include "server/app_usage_upload.hpp"

#include <vector>

#include "server/answers.hpp"
#include "server/request_bodies.hpp"
#include "server/upload_batch.hpp"
#include "spool/queue.hpp"
#include "util/log.hpp"

namespace fw::server {
namespace {

// An optional boolean: absent and null both mean "not given".
Result<bool> switch_or(const json::Object& dto, std::string_view key, bool fallback) {
  FW_TRY(std::optional<bool> given, dto.nullable<bool>(key));
  return given.value_or(fallback);
}

}  // namespace

Result<AppUsageAck> parse_app_usage_ack(std::string_view body) {
  FW_TRY(json::Value value, parse_answer_text(body, UPLOAD_ANSWER));
  auto object = json::Object::of(value);
  if (!object.ok())
    return Error::fmt("expected struct AppUsageAck, found {}", json::kind_name(value));
  AppUsageAck ack;
  FW_TRY(ack.received, object->get_or<uint32_t>("received", 0));
  FW_TRY(ack.inserted, object->get_or<uint32_t>("inserted", 0));
  FW_TRY(ack.duplicates, object->get_or<uint32_t>("duplicates", 0));
  return ack;
}

AppUsageVerdict judge_app_usage_answer(int status) {
  if (status >= 200 && status <= 299) return AppUsageVerdict::Accepted;
  if (status == 401 || status == 429) return AppUsageVerdict::RetryUncounted;
  if (status >= 400 && status <= 499 && status != 408) return AppUsageVerdict::Refused;
  // 408 and 5xx, and statuses that are no refusal by the service (interim,
  // redirects that are not followed, beyond 599): kept and tried again.
  return AppUsageVerdict::RetryCounted;
}

Result<DrainReport> drain_app_usage(SpoolAccess& access, const SyncContext& context,
                                    const Clock& clock) {
  constexpr auto QUEUE = spool::SendQueue::AppUsage;
  FW_TRY(const auto selected,
         take_batch<spool::PendingAppUsage>(access, QUEUE, [&](spool::LocalDb& spool) {
           return spool::read_app_usage_batch(spool, context.workspace_id, APP_USAGE_BATCH_LIMIT,
                                              clock.now());
         }));
  const std::vector<spool::PendingAppUsage>& batch = selected.rows;
  if (batch.empty()) {
    return nothing_to_send(access, &spool::count_pending_app_usage, context.workspace_id,
                           !selected.unreadable.empty());
  }
  DrainReport report;
  if (!access.keep_sending()) return report;

  FW_TRY(auto client, http::shared_http_client());
  auto answer = client->send(upload_post(context, "/app-usage", app_usage_body(batch)));
  const auto rows = static_cast<uint32_t>(batch.size());

  // The whole batch is settled by the one answer, in one hold of the spool.
  // A portal's page is no answer of the service: kept as when none came.
  const std::optional<std::string> foreign =
      answer.ok() ? foreign_upload_answer(*answer, "POST /app-usage") : std::nullopt;
  Status settled;
  if (!answer.ok() || foreign) {
    const std::string error = foreign
                                  ? fmt::format("network error on POST /app-usage: {}", *foreign)
                                  : std::string("network error on POST /app-usage");
    settled = access.with([&](spool::LocalDb& spool) -> Status {
      for (const auto& row : batch)
        FW_TRY_STATUS(spool::note_app_usage_attempt(spool.conn(), row.id, error));
      return ok_status();
    });
    report.failed = rows;
    if (foreign)
      report.end_on_foreign_answer();
    else
      report.end_without_answer(answer.error());
  } else {
    const int status = answer->status;
    const std::string error = fmt::format("HTTP {} on POST /app-usage", status);
    const AppUsageVerdict verdict = judge_app_usage_answer(status);
    if (verdict == AppUsageVerdict::Accepted) {
      settled = access.with([&](spool::LocalDb& spool) -> Status {
        for (const auto& row : batch) FW_TRY_STATUS(spool::delete_app_usage(spool.conn(), row.id));
        return ok_status();
      });
      if (settled.ok()) {
        report.uploaded = rows;
        // A cut body is no whole acknowledgement: it counts as none.
        const AppUsageAck ack = answer->body_cut
                                    ? AppUsageAck{}
                                    : parse_app_usage_ack(answer->body).value_or(AppUsageAck{});
        log::sync().debug("app usage: {} sent, {} inserted, {} duplicate", ack.received,
                          ack.inserted, ack.duplicates);
      }
    } else {
      log::sync().warn("app usage drain refused: {}", error);
      settled = access.with([&](spool::LocalDb& spool) -> Status {
        for (const auto& row : batch) {
          if (verdict == AppUsageVerdict::RetryUncounted) {
            FW_TRY_STATUS(spool::note_app_usage_attempt(spool.conn(), row.id, error));
          } else {
            FW_TRY_STATUS(spool::record_app_usage_failure(spool.conn(), row.id, error));
            if (verdict == AppUsageVerdict::Refused ||
                row.attempt_count + 1 >= APP_USAGE_MAX_ATTEMPTS)
              FW_TRY_STATUS(spool::delete_app_usage(spool.conn(), row.id));
          }
        }
        return ok_status();
      });
      report.failed = rows;
      if (verdict != AppUsageVerdict::Refused) report.end_on_status(status);
    }
  }
  FW_TRY_STATUS(std::move(settled));

  FW_TRY(report.pending,
         count_pending(access, &spool::count_pending_app_usage, context.workspace_id));
  return report;
}

Result<DrainReport> TEST_drain_app_usage(spool::LocalDb& spool, const SyncContext& context,
                                         const Clock& clock) {
  TEST_OwnSpool own(spool);
  return drain_app_usage(own, context, clock);
}

Result<AppUsageSwitches> parse_app_usage_settings(std::string_view body) {
  FW_TRY(json::Value value, parse_answer_text(body, POLICY_ANSWER));
  auto envelope = json::Object::of(value);
  if (!envelope.ok())
    return Error::fmt("expected struct AppUsageSettingsEnvelope, found {}", json::kind_name(value));
  const json::Value* settings = envelope->find("settings");
  if (!settings) return Error::msg("missing field `settings`");
  auto dto = json::Object::of(*settings);
  if (!dto.ok())
    return Error::fmt("key \"settings\": expected struct AppUsageSettingsDto, found {}",
                      json::kind_name(*settings));
  AppUsageSwitches out;
  FW_TRY(out.enabled, switch_or(*dto, "enabled", true));
  FW_TRY(out.collect_domains, switch_or(*dto, "collectDomains", false));
  FW_TRY(out.collect_window_titles, switch_or(*dto, "collectWindowTitles", false));
  FW_TRY(out.collect_input_activity, switch_or(*dto, "collectInputActivity", false));
  return out;
}

Result<AppUsageSwitches, SettingsFetchError> fetch_app_usage_settings(const SyncContext& context) {
  constexpr std::string_view UNREADABLE = "parsing app-usage settings JSON";
  FW_TRY(const std::string body, fetch_policy_body(context, "/app-usage/settings", UNREADABLE));
  auto switches = parse_app_usage_settings(body);
  if (!switches.ok())
    return SettingsFetchError{std::move(switches).error().context("{}", UNREADABLE), std::nullopt};
  return *switches;
}

}  // namespace fw::server
