#include "tracking/tracker_state.hpp"

#include "util/json_or_null.hpp"
#include "util/time.hpp"

namespace fw::tracking {

namespace {

using Json = nlohmann::ordered_json;

Json time_or_null(const std::optional<WallTime>& t) {
  if (!t) return nullptr;
  return time::rfc3339_utc_z(*t);
}

}  // namespace

std::string_view sync_state_text(SyncState state) {
  switch (state) {
    case SyncState::Idle:
      return "idle";
    case SyncState::Synced:
      return "synced";
    case SyncState::Pending:
      return "pending";
    case SyncState::Offline:
      return "offline";
    case SyncState::Retrying:
      return "retrying";
    case SyncState::ServerUnavailable:
      return "serverUnavailable";
    case SyncState::AuthIssue:
      return "authIssue";
  }
  return "idle";
}

std::string_view local_db_state_text(spool::LocalDbState state) {
  switch (state) {
    case spool::LocalDbState::Healthy:
      return "healthy";
    case spool::LocalDbState::Recovered:
      return "recovered";
    default:
      return "unavailable";
  }
}

nlohmann::ordered_json status_json(const StatusSnapshot& s) {
  Json spool = Json::object();
  spool["segments"] = s.spool.segments;
  spool["blocked"] = s.spool.blocked;
  spool["screenshots"] = s.spool.screenshots;
  spool["app_usage"] = s.spool.app_usage;

  Json out = Json::object();
  out["running"] = s.running;
  out["started_at"] = time_or_null(s.started_at);
  out["current_app"] = json::or_null<Json>(s.current_app);
  out["current_window"] = json::or_null<Json>(s.current_window);
  out["idle_seconds"] = s.idle_seconds;
  out["is_idle"] = s.is_idle;
  out["pending_count"] = s.pending_count;
  out["last_sync_at"] = time_or_null(s.last_sync_at);
  out["last_sync_uploaded"] = s.last_sync_uploaded;
  out["last_sync_failed"] = s.last_sync_failed;
  out["blocked_count"] = s.blocked_count;
  out["blocked_reason"] = json::or_null<Json>(s.blocked_reason);
  out["last_error"] = json::or_null<Json>(s.last_error);
  out["sync_state"] = sync_state_text(s.sync_state);
  out["spool"] = std::move(spool);
  out["recovered_segments"] = s.recovered_segments;
  out["recovered_seconds"] = s.recovered_seconds;
  out["local_db_state"] = local_db_state_text(s.local_db_state);
  out["local_db_salvaged"] = s.local_db_salvaged;
  return out;
}

void publish_spool_state(TrackerState& state) {
  state.status.local_db_state =
      state.unsaved.empty() ? state.spool_state : spool::LocalDbState::Unavailable;
}

void publish_pending_count(StatusSnapshot& status, spool::LocalDb& spool,
                           std::string_view workspace_id) {
  auto pending = spool::count_pending_segments(spool.conn(), workspace_id);
  if (pending.ok()) status.pending_count = *pending;
}

}  // namespace fw::tracking
