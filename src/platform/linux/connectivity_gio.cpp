// Connectivity on Linux: GIO's default GNetworkMonitor (NetworkManager's view
// when it runs, else the kernel's routes through netlink, or the portal inside
// a sandbox). The monitor is GIO's process-wide singleton; it keeps itself up
// to date on the default main context, which the GTK main loop runs.

#include "platform/linux/connectivity_gio.hpp"

namespace fw::platform {

Connectivity connectivity_from_gio(GNetworkConnectivity level) {
  switch (level) {
    case G_NETWORK_CONNECTIVITY_FULL:
      return Connectivity::Online;
    case G_NETWORK_CONNECTIVITY_LOCAL:
    case G_NETWORK_CONNECTIVITY_LIMITED:
    case G_NETWORK_CONNECTIVITY_PORTAL:
      return Connectivity::Offline;
  }
  return Connectivity::Unknown;
}

Connectivity query_network_connectivity() {
  GNetworkMonitor* monitor = g_network_monitor_get_default();  // owned by GIO
  if (monitor == nullptr) return Connectivity::Unknown;
  return connectivity_from_gio(g_network_monitor_get_connectivity(monitor));
}

}  // namespace fw::platform
