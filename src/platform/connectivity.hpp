#pragma once
// Whether the computer reaches the internet at all, asked of the desktop when
// an upload could not be sent, to tell "offline" from a server or network
// fault. The desktop's answer can take long (or never come), so the question
// runs on a short-lived thread of its own and its caller waits at most
// CONNECTIVITY_TIMEOUT; the thread is never joined, and an answer that comes
// later is dropped when the thread ends.
//
// Linux asks GIO's GNetworkMonitor (platform/linux/connectivity_gio.cpp).

#include <chrono>
#include <functional>
#include <string_view>

namespace fw::platform {

enum class Connectivity {
  Online,   ///< the desktop reports full internet connectivity
  Offline,  ///< the desktop answered and reports no internet (local, limited, portal)
  Unknown,  ///< the question could not be asked, or no answer came in time
};

/// The longest wait for an answer.
inline constexpr std::chrono::milliseconds CONNECTIVITY_TIMEOUT{2000};

/// The name of the probe's thread (Linux allows 15 characters).
inline constexpr std::string_view CONNECTIVITY_THREAD_NAME = "fw-connectivity";

/// A probe: answers a Connectivity, blocking its caller for at most
/// CONNECTIVITY_TIMEOUT. May be called from several threads at once; copies
/// share whatever the callable holds. Tests install scripted ones.
using ConnectivityProbe = std::function<Connectivity()>;

/// The desktop's own question, blocking and without a time limit of its own.
using ConnectivityQuery = std::function<Connectivity()>;

/// Asks the desktop directly (GNetworkMonitor on Linux), on the calling thread.
Connectivity query_network_connectivity();

/// Runs `query` on a new thread named CONNECTIVITY_THREAD_NAME and waits for
/// its answer at most `timeout`. Unknown when the time passes first, when the
/// thread cannot be started, or when the query throws. Never joins the thread.
Connectivity probe_connectivity_with(ConnectivityQuery query,
                                     std::chrono::milliseconds timeout = CONNECTIVITY_TIMEOUT);

/// probe_connectivity_with(query_network_connectivity): the desktop's answer
/// within CONNECTIVITY_TIMEOUT.
Connectivity probe_connectivity();

/// The probe the agent installs: every call runs probe_connectivity().
ConnectivityProbe call_connectivity_probe();

}  // namespace fw::platform
