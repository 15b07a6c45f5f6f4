#pragma once
// A web-view application without a desktop toolkit, for end-to-end tests:
// the agent's real core runs behind it as behind the GTK layer, and its
// windows are pages that a browser (headless Chromium, driven by the test)
// opens over loopback HTTP.
//
// It serves, on 127.0.0.1:
//   GET  /<file>              the embedded page files, with the same headers
//                             the GTK layer's scheme answers with (content
//                             security policy, type, nosniff, own origin);
//                             anything else is a 404 without a fallback page
//   POST /__bridge/<window>   one bridge message (the body is the text the
//                             page posted); 200 with {"ok": true, "reply":
//                             the reply's JSON text} or {"ok": false,
//                             "error": the text the page's promise rejects
//                             with}. The call goes to the same Bridge
//                             the GTK layer uses; it counts as coming from one
//                             of our own pages only when its Origin header is
//                             this host's origin.
//   GET  /__events/<window>?after=N
//                             a long poll (up to 20 s) for the events sent to
//                             the window after number N: a JSON array of
//                             {"seq": n, "text": message}, message being what
//                             the page's receiver takes
//   GET  /__host/state        windows (visible, focus count, size, minimum
//                             size), tray menu, notifications and addresses
//                             asked to be opened, as JSON
//   POST /__host/tray/<item>  chooses a tray menu item, as a click does
//   POST /__host/close/<window>
//                             asks to close a window, as its frame's button
//
// The page side is a small script the test installs before the pages'
// modules load (window.__fennowickTestTransport for the calls, a poll loop
// that hands events to window.__fennowickEvent). A window's page counts as
// loaded anew when its HTML file is fetched: its listeners and waiting events
// are dropped then, as the GTK layer does when a page commits.
//
// Threads: a main thread of its own (the one that calls run()) runs the
// setup, the bridge's handler, the tray's and the windows' callbacks and
// every job posted to it; commands run on a task pool as in the agent. The
// HTTP workers only hand messages over and wait for their answers.

#include <memory>

#include "shell/app.hpp"
#include "util/result.hpp"

namespace fw::testing {

struct PageHostOptions {
  /// The port on 127.0.0.1; 0 takes any free one.
  int port = 0;
  /// Called once the server listens, with its origin ("http://127.0.0.1:N").
  std::function<void(const std::string& origin)> on_listening;
};

/// Builds the host (the server starts listening in run()). Same contract as
/// shell::build_application.
Result<std::unique_ptr<shell::Application>> build_page_host(
    PageHostOptions options, shell::AppContext context, shell::AppHooks hooks,
    std::shared_ptr<shell::ManagedState> state);

}  // namespace fw::testing
