// credential-tool: reads, writes or deletes one entry of the desktop's
// credential store, through the agent's own store code, in a process of its
// own. Tests use it to check that what one process stores another one finds.
//
//   credential-tool read SERVICE USER     the secret on standard output
//   credential-tool write SERVICE USER    the secret from standard input
//   credential-tool delete SERVICE USER
//
// Exit codes: 0 done, 1 no such entry, 2 usage, 3 the store failed (its
// description on standard error).

#include <cstdio>
#include <iostream>
#include <iterator>
#include <string>
#include <string_view>

#include "platform/credentials.hpp"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: credential-tool read|write|delete SERVICE USER\n");
    return 2;
  }
  std::string_view command = argv[1];
  auto entry = fw::platform::system_credential_store()->entry(argv[2], argv[3]);
  auto fail = [](const fw::Error& e) {
    std::fprintf(stderr, "%s\n", e.display().c_str());
    return 3;
  };
  if (!entry.ok()) return fail(entry.error());

  if (command == "read") {
    auto secret = (*entry)->read(fw::platform::Unlock::Never);
    if (!secret.ok()) return fail(secret.error());
    if (!secret->has_value()) return 1;
    std::fwrite((*secret)->data(), 1, (*secret)->size(), stdout);
    return 0;
  }
  if (command == "write") {
    std::string secret{std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>()};
    auto written = (*entry)->write(secret, fw::platform::Unlock::Never);
    return written.ok() ? 0 : fail(written.error());
  }
  if (command == "delete") {
    auto removed = (*entry)->remove(fw::platform::Unlock::Never);
    if (!removed.ok()) return fail(removed.error());
    return *removed ? 0 : 1;
  }
  std::fprintf(stderr, "usage: credential-tool read|write|delete SERVICE USER\n");
  return 2;
}
