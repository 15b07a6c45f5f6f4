#pragma once
// One running agent per user. The first launch listens on a Unix socket; a
// later launch connects, hands over its arguments and working folder
// (platform/instance_message.hpp) and learns that it should end. The running
// instance talks only to peers of its own user, and a socket left behind by
// a crashed instance (connecting is refused) is replaced.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "platform/instance_message.hpp"
#include "util/clock.hpp"
#include "util/result.hpp"

namespace fw::platform {

/// The listening side, held by the running instance.
class InstanceServer {
 public:
  virtual ~InstanceServer() = default;
  /// Starts delivering each later launch's message to the callback, on a
  /// thread of the server's own. Call once.
  virtual void start(std::function<void(InstanceMessage)> on_message) = 0;
};

/// The folder for the socket: $XDG_RUNTIME_DIR when it is an absolute path to
/// a folder of this user closed to others, else a private folder "instance"
/// (mode 0700) inside `fallback`, created when missing, which must be so too.
Result<std::filesystem::path> instance_socket_folder(const std::filesystem::path& fallback);

/// Claims the instance "<name>.sock" in the folder. Gives the listening
/// server when this process is the first; gives nullptr when another instance
/// runs and has taken `message`. Fails when neither can be done.
Result<std::unique_ptr<InstanceServer>> claim_single_instance(const std::filesystem::path& folder,
                                                              const std::string& name,
                                                              const InstanceMessage& message);

/// Hands `message` to an instance that listens as "<name>.sock" in the folder
/// at this moment, never waiting for one: true when it took the message,
/// false when none listens there (no socket, or one left behind by an
/// instance that ended). Fails when one answers but does not take the
/// message, or belongs to another user.
Result<bool> hand_over_if_listening(const std::filesystem::path& folder, const std::string& name,
                                    const InstanceMessage& message);

/// Hands `message` to the instance running as "<name>.sock" in the folder,
/// never claiming the instance itself: while nobody listens there yet (no
/// socket, or one left behind by an instance that ended), it tries again
/// every 100 ms on `clock` for up to `limit`. Fails when the limit passes, or
/// on an error no retry cures (another user's instance, a refused message).
Status hand_over_to_running_instance(const std::filesystem::path& folder, const std::string& name,
                                     const InstanceMessage& message, Clock& clock, Nanos limit);

}  // namespace fw::platform
