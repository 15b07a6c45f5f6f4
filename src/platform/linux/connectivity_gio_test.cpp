#include "platform/linux/connectivity_gio.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <memory>

namespace fw::platform {
namespace {

using namespace std::chrono_literals;

TEST(ConnectivityGio, LevelsMapToAnswers) {
  EXPECT_EQ(connectivity_from_gio(G_NETWORK_CONNECTIVITY_FULL), Connectivity::Online);
  EXPECT_EQ(connectivity_from_gio(G_NETWORK_CONNECTIVITY_LOCAL), Connectivity::Offline);
  EXPECT_EQ(connectivity_from_gio(G_NETWORK_CONNECTIVITY_LIMITED), Connectivity::Offline);
  EXPECT_EQ(connectivity_from_gio(G_NETWORK_CONNECTIVITY_PORTAL), Connectivity::Offline);
}

// The desktop's monitor answers well within the wait on this machine.
TEST(ConnectivityGio, RealProbeAnswers) {
  EXPECT_NE(probe_connectivity(), Connectivity::Unknown);
  EXPECT_NE(call_connectivity_probe()(), Connectivity::Unknown);
}

TEST(ConnectivityGio, QueryRunsOnTheNamedThread) {
  auto name = std::make_shared<std::string>();
  auto answer = probe_connectivity_with(
      [name] {
        char buf[16] = {};
        pthread_getname_np(pthread_self(), buf, sizeof buf);
        *name = buf;
        return Connectivity::Offline;
      },
      5s);
  EXPECT_EQ(answer, Connectivity::Offline);
  EXPECT_EQ(*name, CONNECTIVITY_THREAD_NAME);
}

}  // namespace
}  // namespace fw::platform
