#include "testing/fake_service_control.hpp"

#include <httplib.h>

#include "testing/loopback_server.hpp"

namespace fw::testing {
namespace {

using nlohmann::json;

void send_json(httplib::Response& res, const json& value) {
  res.set_content(value.dump(), "application/json");
}

}  // namespace

FakeServiceControl::FakeServiceControl(FakeService& fake)
    : fake_(fake), server_(std::make_unique<httplib::Server>()) {}

FakeServiceControl::~FakeServiceControl() { stop(); }

Status FakeServiceControl::start(int port) {
  httplib::Server& s = *server_;
  s.Get("/time-entries", [this](const httplib::Request&, httplib::Response& res) {
    send_json(res, fake_.time_entries());
  });
  s.Get("/screenshots", [this](const httplib::Request&, httplib::Response& res) {
    send_json(res, fake_.screenshots());
  });
  s.Get("/app-usage", [this](const httplib::Request&, httplib::Response& res) {
    send_json(res, fake_.app_usage_items());
  });
  s.Get("/requests", [this](const httplib::Request&, httplib::Response& res) {
    json list = json::array();
    for (const RecordedRequest& r : fake_.requests())
      list.push_back({{"method", r.method}, {"path", r.path}, {"query", r.query}});
    send_json(res, list);
  });
  s.Post(
      R"(/projects/([^/]+)/archived)", [this](const httplib::Request& req, httplib::Response& res) {
        if (req.body != "true" && req.body != "false") {
          res.status = 400;
          res.set_content("the body must be true or false", "text/plain");
          return;
        }
        res.status =
            fake_.set_project_archived(std::string(req.matches[1]), req.body == "true") ? 204 : 404;
      });
  s.Post("/screenshot-config", [this](const httplib::Request& req, httplib::Response& res) {
    json config = json::parse(req.body, nullptr, false);
    if (!config.is_object()) {
      res.status = 400;
      res.set_content("the body must be a JSON object", "text/plain");
      return;
    }
    fake_.set_screenshot_config(std::move(config));
    res.status = 204;
  });
  FW_TRY(port_, serve_on_loopback(s, port, thread_));
  return {};
}

void FakeServiceControl::stop() {
  if (thread_.joinable()) {
    server_->stop();
    thread_.join();
  }
}

std::string FakeServiceControl::url() const { return fmt::format("http://127.0.0.1:{}", port_); }

}  // namespace fw::testing
