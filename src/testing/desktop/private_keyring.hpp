#pragma once
// Tests of a locked keyring. Locking the session's login collection, and the
// unlock prompt that the desktop then shows on the display, would reach every
// other test running side by side in the same desktop; so such a test runs
// itself again, alone, inside a desktop of its own (scripts/with-desktop.sh),
// and there locks and unlocks the collection over D-Bus as it likes.
//
//   TEST(LockedKeyring, Something) {
//     if (!testing::in_private_keyring()) return testing::expect_passes_in_private_keyring();
//     ... the test itself ...
//   }

#include "util/result.hpp"

namespace fw::testing {

/// True in the copy of a test that runs in a desktop of its own.
bool in_private_keyring();

/// Runs the current test again in a desktop of its own and expects it to
/// pass there (its output goes into the failure message).
void expect_passes_in_private_keyring();

/// Locks the Secret Service's default collection (no prompt is involved).
Status lock_default_collection();

/// Unlocks the default collection with the password that with-desktop.sh
/// gave it, through gnome-keyring's own interface for that (no prompt).
Status unlock_default_collection();

/// Whether the desktop's unlock prompter has been started on this session
/// bus: false as long as nothing asked the user for an unlock.
bool unlock_prompter_started();

}  // namespace fw::testing
