#pragma once
// The upload pass of the closed work segments: up to one batch of the
// workspace's sendable segments, one POST /time-entries each, in queue order.
// An accepted row is deleted; a row the server refuses for good is marked
// blocked with a French reason and leaves the send queue (it is kept, and
// start-up housekeeping releases it for one more try); a row that could not
// be sent, or whose answer asks for a retry, gets one more attempt recorded
// and ends the pass, leaving the rows behind it untouched. A success that is
// not the service's (a portal's page, server/answers) is no acceptance: the
// row is kept as when no answer came ("network: not an answer of the service
// (content type ...)", the pass ending on Connect).
//
// The spool is held only around its statements (see SpoolAccess), never
// across a request. Requests go one at a time through the shared HTTP client.

#include <optional>
#include <string>
#include <string_view>

#include "server/drain_report.hpp"
#include "server/spool_access.hpp"
#include "server/sync_context.hpp"
#include "spool/local_db.hpp"
#include "util/clock.hpp"
#include "util/result.hpp"

namespace fw::server {

/// The reasons stored on refused rows.
inline constexpr std::string_view REASON_PROJECT_ARCHIVED =
    "projet archiv\u00e9 \u2014 restaurez-le ou choisissez un projet actif";
inline constexpr std::string_view REASON_WEEK_SUBMITTED =
    "semaine d\u00e9j\u00e0 soumise ou approuv\u00e9e \u2014 rouvrez la p\u00e9riode";
inline constexpr std::string_view REASON_NOT_FOUND = "projet ou t\u00e2che introuvable";

/// How the pass settles a row after an answer with this status and body.
struct SegmentVerdict {
  enum class Kind { Accepted, Refused, Retry };
  Kind kind = Kind::Retry;
  /// For Refused: the reason stored on the row.
  std::string reason;
};

/// 2xx, and a 409 whose body (lower-cased) holds "sourceref" and "already
/// exists": accepted. 401, 408, 429 and every status outside 200-499: retry.
/// Every other 4xx: refused, with the archive or submitted-week reason for a
/// 409 whose body says so, "projet ou tâche introuvable" for 404, else
/// "refus du serveur (HTTP {status})".
SegmentVerdict judge_time_entry_answer(int status, std::string_view body);

/// One upload pass over pending_segments with the context's workspace,
/// fallback project, time-out and batch limit. Fails (with the database's
/// error, or "reading pending segments" when a row cannot be read) only when
/// the spool cannot be used, or when the shared HTTP client cannot be built;
/// the rows settled before stay settled. A stored time that is out of range
/// is read as `clock`'s current time. The spool is held only for the batch's
/// reading, each row's settling and the closing count, never across a
/// request; the pass ends early, with nothing failed, when the spool's
/// `keep_sending` turns false.
Result<DrainReport> drain_time_entries(SpoolAccess& access, const SyncContext& context,
                                       const Clock& clock);
/// For tests and benches: the same on a spool that nothing else uses
/// meanwhile.
Result<DrainReport> TEST_drain_time_entries(spool::LocalDb& spool, const SyncContext& context,
                                            const Clock& clock);

}  // namespace fw::server
