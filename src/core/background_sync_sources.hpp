#pragma once
// What the background sync reads at every wake: settings.json (through
// load_settings) and the token in the credential store.

#include <memory>

#include "platform/credentials.hpp"
#include "tracking/background_sync.hpp"

namespace fw {

/// Sources over load_settings and load_token on `store` (kept alive by them).
tracking::BackgroundSyncSources background_sync_sources(
    std::shared_ptr<const platform::CredentialStore> store);

}  // namespace fw
