#include "core/background_sync_sources.hpp"

#include "core/settings.hpp"
#include "core/token_store.hpp"

namespace fw {

tracking::BackgroundSyncSources background_sync_sources(
    std::shared_ptr<const platform::CredentialStore> store) {
  tracking::BackgroundSyncSources sources;
  sources.settings = []() -> Result<tracking::BackgroundSyncSettings> {
    FW_TRY(AgentSettings s, load_settings());
    return tracking::BackgroundSyncSettings{std::move(s.api_base_url), std::move(s.workspace_id),
                                            std::move(s.default_project_id)};
  };
  // Background work never opens an unlock prompt: a locked store is only a
  // token that cannot be read this time.
  sources.token = [store = std::move(store)] {
    return load_token(*store, platform::Unlock::Never);
  };
  return sources;
}

}  // namespace fw
