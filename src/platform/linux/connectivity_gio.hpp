#pragma once
// GIO's connectivity levels as the agent's Connectivity (Linux only).

#include <gio/gio.h>

#include "platform/connectivity.hpp"

namespace fw::platform {

/// FULL is Online; LOCAL, LIMITED and PORTAL are Offline; anything else Unknown.
Connectivity connectivity_from_gio(GNetworkConnectivity level);

}  // namespace fw::platform
