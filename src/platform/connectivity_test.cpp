#include "platform/connectivity.hpp"

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "testing/eventually.hpp"

namespace fw::platform {
namespace {

using namespace std::chrono_literals;

TEST(ConnectivityProbe, PassesTheAnswerOnFromSeveralThreadsAtOnce) {
  const Connectivity answers[] = {Connectivity::Online, Connectivity::Offline,
                                  Connectivity::Unknown, Connectivity::Online};
  std::vector<Connectivity> got(std::size(answers), Connectivity::Unknown);
  std::vector<std::thread> callers;
  for (size_t i = 0; i < std::size(answers); ++i)
    callers.emplace_back([&, i] {
      Connectivity want = answers[i];
      got[i] = probe_connectivity_with([want] { return want; }, 5s);
    });
  for (auto& t : callers) t.join();
  for (size_t i = 0; i < std::size(answers); ++i) EXPECT_EQ(got[i], answers[i]) << i;
}

TEST(ConnectivityProbe, HangingQueryAnswersUnknownAndEndsOnItsOwnLater) {
  std::promise<void> release;
  std::shared_future<void> go = release.get_future().share();
  auto ended = std::make_shared<std::promise<void>>();
  std::future<void> thread_ended = ended->get_future();

  Connectivity answer = probe_connectivity_with(
      [go, ended] {
        go.wait();
        ended->set_value();
        return Connectivity::Online;  // too late: nobody waits for it any more
      },
      50ms);
  EXPECT_EQ(answer, Connectivity::Unknown);

  release.set_value();
  EXPECT_EQ(thread_ended.wait_for(testing::PATIENCE), std::future_status::ready);
}

TEST(ConnectivityProbe, QueryThatThrowsAnswersUnknown) {
  auto answer = probe_connectivity_with(
      []() -> Connectivity { throw std::runtime_error("desktop service gone"); }, 5s);
  EXPECT_EQ(answer, Connectivity::Unknown);
}

}  // namespace
}  // namespace fw::platform
