#include "shell/instance_guard.hpp"

#include <filesystem>

#include "util/log.hpp"

namespace fw::shell {

InstanceClaim claim_instance(const AppContext& context, const AppHooks& hooks, int argc,
                             char** argv,
                             std::function<void(platform::InstanceMessage)> on_message) {
  InstanceClaim result;
  if (!hooks.on_second_instance) return result;
  platform::InstanceMessage message;
  for (int i = 0; i < argc; ++i) message.args.emplace_back(argv[i]);
  std::error_code ec;
  message.cwd = std::filesystem::current_path(ec).string();
  auto folder = platform::instance_socket_folder(hooks.single_instance_fallback_folder);
  auto claim = folder.ok() ? platform::claim_single_instance(*folder, context.identifier, message)
                           : Result<std::unique_ptr<platform::InstanceServer>>(folder.error());
  if (!claim.ok()) {
    // Without the guard the agent still runs; a later launch may then start
    // a second instance.
    log::root().warn("single instance: {}", claim.error().display());
  } else if (!*claim) {
    log::root().info("handed the launch over to the running instance");
    result.handed_over = true;
  } else {
    result.server = std::move(claim).value();
    result.server->start(std::move(on_message));
  }
  return result;
}

}  // namespace fw::shell
