// The real Secret Service with its collection locked. Each test runs itself
// again in a desktop of its own (see testing/desktop/private_keyring),
// where the unlock prompt that the desktop shows is never answered.

#include <X11/keysym.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <future>

#include "platform/credentials.hpp"
#include "testing/desktop/private_keyring.hpp"
#include "testing/desktop/x11_test_client.hpp"
#include "testing/eventually.hpp"

namespace fw::platform {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view SERVICE = "fennowick-desktop-agent-test";
// The wait for the unlock prompt: short, so that waiting for a prompt that
// nobody answers takes little time (the agent waits UNLOCK_WAIT). The
// store's own answers are waited for as long as the agent waits for them:
// a busy machine's keyring is slow, not locked.
constexpr std::chrono::milliseconds WAIT = 1500ms;
// For the calls that prompt nobody: the first call starts the keyring's
// collection, which takes longer than WAIT on a loaded machine.
constexpr std::chrono::seconds PATIENT = 60s;

bool says_locked(const Error& error) { return error.display().starts_with(KEYRING_LOCKED); }

TEST(LockedKeyring, EveryOperationFailsAndTheSecretIsKept) {
  if (!testing::in_private_keyring()) return testing::expect_passes_in_private_keyring();
  auto store = TEST_system_credential_store(WAIT);
  auto e = store->entry(SERVICE, "locked-user");
  ASSERT_TRUE(e.ok());
  const auto& entry = *e;
  auto p = TEST_system_credential_store(PATIENT)->entry(SERVICE, "locked-user");
  ASSERT_TRUE(p.ok());
  const auto& patient = *p;
  auto other = TEST_system_credential_store(PATIENT)->entry(SERVICE, "never-stored");
  ASSERT_TRUE(other.ok());
  ASSERT_TRUE(patient->write("fnwagent:kept", Unlock::Never).ok());
  ASSERT_TRUE(testing::lock_default_collection().ok());

  // Background work: an error at once, never a prompt.
  auto read = patient->read(Unlock::Never);
  ASSERT_FALSE(read.ok()) << "read " << read->value_or("nothing");
  EXPECT_EQ(read.error().display(), KEYRING_LOCKED);
  auto removed = patient->remove(Unlock::Never);
  ASSERT_FALSE(removed.ok()) << "remove answered " << *removed;
  EXPECT_EQ(removed.error().display(), KEYRING_LOCKED);
  auto written = patient->write("fnwagent:replaced", Unlock::Never);
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error().display(), KEYRING_LOCKED);
  EXPECT_FALSE(testing::unlock_prompter_started());

  // An entry that was never stored is still "no entry", locked or not.
  auto missing = (*other)->read(Unlock::Never);
  ASSERT_TRUE(missing.ok()) << missing.error().display();
  EXPECT_FALSE(missing->has_value());
  EXPECT_FALSE((*other)->remove(Unlock::Never).value_or(true));

  // A command the user started: the prompt is shown, nobody answers it, and
  // the wait ends at the limit with an error.
  read = entry->read(Unlock::MayAsk);
  ASSERT_FALSE(read.ok()) << "read " << read->value_or("nothing");
  EXPECT_TRUE(says_locked(read.error())) << read.error().display();
  EXPECT_EQ(read.error().display(), "the keyring is locked: nobody unlocked it within 2 s");
  // The desktop starts its prompter on demand, which may take longer than the
  // wait under load: the prompt was asked for, it shows up in time.
  EXPECT_TRUE(testing::eventually(testing::unlock_prompter_started));
  removed = entry->remove(Unlock::MayAsk);
  ASSERT_FALSE(removed.ok()) << "remove answered " << *removed;
  EXPECT_TRUE(says_locked(removed.error())) << removed.error().display();
  written = entry->write("fnwagent:replaced", Unlock::MayAsk);
  ASSERT_FALSE(written.ok());
  EXPECT_TRUE(says_locked(written.error())) << written.error().display();

  // Unlocked again, the secret is there as it was.
  ASSERT_TRUE(testing::unlock_default_collection().ok());
  auto back = patient->read(Unlock::Never);
  ASSERT_TRUE(back.ok()) << back.error().display();
  EXPECT_EQ(back->value_or("nothing"), "fnwagent:kept");
  EXPECT_TRUE(patient->remove(Unlock::Never).value_or(false));
}

// The user dismisses the unlock prompt (Escape in the desktop's dialog): the
// read ends then, long before its limit, with an error and not "no entry".
TEST(LockedKeyring, ADismissedPromptIsAnErrorNotNoEntry) {
  if (!testing::in_private_keyring()) return testing::expect_passes_in_private_keyring();
  // The prompt is waited for as long as the test waits for anything: only
  // the dismissal ends the read.
  auto entry = TEST_system_credential_store(testing::PATIENCE)->entry(SERVICE, "dismissing-user");
  ASSERT_TRUE(entry.ok());
  ASSERT_TRUE((*entry)->write("fnwagent:kept", Unlock::Never).ok());
  ASSERT_TRUE(testing::lock_default_collection().ok());
  const char* display = std::getenv("DISPLAY");
  ASSERT_NE(display, nullptr);
  auto x = testing::X11TestClient::connect(display);
  ASSERT_TRUE(x.ok()) << x.error().display();

  auto reading = std::async(std::launch::async, [&] { return (*entry)->read(Unlock::MayAsk); });
  // Escape reaches the dialog once it holds the keyboard; until then it goes
  // nowhere, so it is pressed again now and then.
  int polls = 0;
  const bool ended = testing::eventually(
      [&] {
        if (reading.wait_for(0s) == std::future_status::ready) return true;
        if (++polls % 50 == 0 && testing::unlock_prompter_started()) (*x)->tap(XK_Escape);
        return false;
      },
      2 * testing::PATIENCE);
  ASSERT_TRUE(ended) << "the prompt was never dismissed";
  auto read = reading.get();
  ASSERT_FALSE(read.ok()) << "read " << read->value_or("nothing");
  EXPECT_EQ(read.error().display(), "the keyring is locked: the unlock prompt was dismissed");

  ASSERT_TRUE(testing::unlock_default_collection().ok());
  EXPECT_EQ((*entry)->read(Unlock::Never)->value_or("nothing"), "fnwagent:kept");
  EXPECT_TRUE((*entry)->remove(Unlock::Never).value_or(false));
}

// A read that may ask, on an unlocked keyring, asks nothing.
TEST(LockedKeyring, AnUnlockedKeyringNeedsNoPrompt) {
  if (!testing::in_private_keyring()) return testing::expect_passes_in_private_keyring();
  auto entry = TEST_system_credential_store(PATIENT)->entry(SERVICE, "unlocked-user");
  ASSERT_TRUE(entry.ok());
  ASSERT_TRUE((*entry)->write("fnwagent:open", Unlock::MayAsk).ok());
  EXPECT_EQ((*entry)->read(Unlock::MayAsk)->value_or("nothing"), "fnwagent:open");
  EXPECT_TRUE((*entry)->remove(Unlock::MayAsk).value_or(false));
  EXPECT_FALSE(testing::unlock_prompter_started());
}

}  // namespace
}  // namespace fw::platform
