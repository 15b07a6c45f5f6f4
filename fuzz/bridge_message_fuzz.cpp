// The command bridge on any messages from a page, through the real bridge
// and the agent's real window permissions over a fake application. The
// input is a few messages (cut at NUL bytes, which a page's text cannot
// hold) for one window. Every call is answered exactly once; a message the
// reader accepts names a command and carries an object, reads back equal
// from its own JSON form, and reaches the program's handler exactly as read;
// every answer's text is UTF-8.
#include <fuzzer/FuzzedDataProvider.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "fuzz_check.hpp"
#include "shell/bridge.hpp"
#include "shell/page_json.hpp"
#include "testing/fake_app.hpp"
#include "ui/app_config.hpp"
#include "ui/embedded_assets.hpp"
#include "util/text.hpp"

namespace {

using fw::shell::Reply;
using fw::shell::Responder;

const fw::shell::AppContext& agent_context() {
  static const fw::shell::AppContext context =
      fw::ui::build_app_context(fw::ui::embedded_asset_table()).shell_context();
  return context;
}

struct Answer {
  int count = 0;
  Reply reply;
};

struct LastCall {
  bool seen = false;
  std::string name;
  nlohmann::json args;
  std::string window;
};

void check_reply(const Answer& a) {
  FUZZ_CHECK(a.count == 1);
  if (a.reply.ok) {
    // The web view hands the value over as JSON text, written as it is: its
    // texts are UTF-8.
    FUZZ_CHECK(fw::shell::page_json_text(a.reply.value).ok());
  } else {
    FUZZ_CHECK(!a.reply.error.empty() && fw::text::is_valid_utf8(a.reply.error));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  constexpr std::array<const char*, 3> LABELS = {"main", "update", "closed-or-unknown"};
  const std::string label = LABELS[in.ConsumeIntegralInRange<size_t>(0, LABELS.size() - 1)];
  const bool own_page = in.ConsumeIntegralInRange<int>(0, 7) != 0;
  const std::string messages = in.ConsumeRemainingBytesAsString();

  fw::testing::FakeApp app(agent_context());
  LastCall last;
  fw::shell::Bridge bridge(app, [&last](fw::shell::App&, fw::shell::CommandCall& call) {
    // Program commands starting with "cmd_" are taken and answered at once.
    last = {true, call.name, call.args, call.window_label};
    if (call.name.rfind("cmd_", 0) != 0) return false;
    call.responder.resolve(nlohmann::ordered_json{{"echo", call.name}});
    return true;
  });

  size_t from = 0;
  for (int calls = 0; from <= messages.size() && calls < 8; ++calls) {
    size_t end = messages.find('\0', from);
    if (end == std::string::npos) end = messages.size();
    const std::string_view text = std::string_view(messages).substr(from, end - from);
    from = end + 1;

    const auto request = fw::shell::parse_bridge_request(text);
    if (request.ok()) {
      FUZZ_CHECK(!request->cmd.empty() && request->args.is_object());
      const nlohmann::json written = {{"cmd", request->cmd}, {"args", request->args}};
      const auto again = fw::shell::parse_bridge_request(written.dump());
      FUZZ_CHECK(again.ok() && again->cmd == request->cmd && again->args == request->args);
    }

    auto answer = std::make_shared<Answer>();
    last = {};
    bridge.handle(label, own_page, text, Responder([answer](Reply r) {
                    ++answer->count;
                    answer->reply = std::move(r);
                  }));
    app.run_main_jobs();
    check_reply(*answer);

    const bool program_command =
        own_page && request.ok() && request->cmd.rfind(fw::shell::fwcmd::PREFIX, 0) != 0;
    FUZZ_CHECK(last.seen == program_command);
    if (program_command) {
      FUZZ_CHECK(last.name == request->cmd && last.args == request->args && last.window == label);
    }
    if (!own_page) FUZZ_CHECK(!answer->reply.ok);
  }
  return 0;
}
