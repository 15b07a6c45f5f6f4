#include "server/drain_report.hpp"

namespace fw::server {

FailureKind failure_kind_of(const http::SendError& error) {
  return error.is_timeout() ? FailureKind::Timeout : FailureKind::Connect;
}

}  // namespace fw::server
