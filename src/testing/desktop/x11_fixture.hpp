#pragma once
// Test fixture for the X11 backends: a private Xvfb, a plain client to set the
// scene, and the backends' own connection to it.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/linux/xcb_connection.hpp"
#include "testing/desktop/private_x_server.hpp"
#include "testing/desktop/x11_test_client.hpp"

namespace fw::testing {

class X11Fixture : public ::testing::Test {
 protected:
  /// Xvfb's screen and arguments; override to run another kind of server.
  virtual std::string screen_spec() const { return "1280x800x24"; }
  virtual std::vector<std::string> server_args() const { return {}; }

  void SetUp() override {
    auto server = PrivateXServer::start(screen_spec(), server_args());
    ASSERT_TRUE(server.ok()) << "X tests need Xvfb: " << server.error().display();
    server_ = std::move(server).value();
    auto client = X11TestClient::connect(server_->display());
    ASSERT_TRUE(client.ok()) << client.error().display();
    client_ = std::move(client).value();
    auto conn = platform::x11::Connection::open(server_->display());
    ASSERT_TRUE(conn.ok()) << conn.error().display();
    conn_ = std::move(conn).value();
  }

  const std::string& display() const { return server_->display(); }
  X11TestClient& x() { return *client_; }

  std::unique_ptr<PrivateXServer> server_;
  std::unique_ptr<X11TestClient> client_;
  std::shared_ptr<platform::x11::Connection> conn_;
};

}  // namespace fw::testing
