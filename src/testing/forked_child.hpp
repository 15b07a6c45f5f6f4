#pragma once
// Runs part of a test in a forked child process, so that what it changes for
// its process (a mount namespace, a resource limit) goes with it.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace fw::testing {

/// Runs `body` in a forked child and gives what the child reported through a
/// pipe: "" when all went as expected, "SKIP: why" when the child could not
/// set the scene up, else the failures. The child runs only the calling
/// thread, so `body` must not rely on threads the test started before.
std::string in_child(const std::function<std::string()>& body);

/// In a child of in_child: gives the process a mount namespace of its own and
/// mounts there a tmpfs of `size` ("64k") on the existing folder `on`, which
/// goes away with the child. Gives "SKIP: why" when the machine does not let
/// it (not root, no namespaces), else nothing.
std::optional<std::string> mount_small_tmpfs(const std::filesystem::path& on,
                                             const std::string& size);

/// Fills the file system that `folder` is on with a file `name` in it until
/// no byte more fits; gives false when it could not.
bool fill_disk(const std::filesystem::path& folder, const std::string& name = "filler");

}  // namespace fw::testing
