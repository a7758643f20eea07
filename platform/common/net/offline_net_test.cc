#include "platform/common/net/offline_net.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "cloudsim/fixture/fixture.h"

namespace common {
namespace {

using namespace std::chrono_literals;

// A plain HTTP server on a loopback port of its own.
class LoopbackServer {
 public:
  LoopbackServer() {
    server_.Get("/status/500", [](const httplib::Request&, httplib::Response& res) {
      res.status = 500;
      res.set_content("boom", "text/plain");
    });
    server_.Get("/ok", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(std::string(1 << 20, 'x'), "text/plain");
    });
    server_.Get("/moved", [](const httplib::Request&, httplib::Response& res) {
      res.set_redirect("/status/500");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::jthread([this] { server_.listen_after_bind(); });
    // stop() only ends a loop that runs, so wait for it (with a deadline) before any test.
    auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!server_.is_running() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::yield();
    }
  }
  ~LoopbackServer() { server_.stop(); }
  std::string Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::jthread thread_;
};

// A socket that listens but never accepts: the kernel completes the connection, no answer
// ever comes.
class SilentListener {
 public:
  SilentListener() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    EXPECT_EQ(listen(fd_, 8), 0);
    socklen_t len = sizeof(addr);
    getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
  }
  ~SilentListener() { close(fd_); }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

DurationSetting Fixed(std::chrono::nanoseconds d) {
  return [d](std::string_view name) -> core::Result<std::chrono::nanoseconds> {
    if (name != "agent.ping.timeout") return core::Error("Setting not found");
    return d;
  };
}

TEST(CheckOfflineNetTest, AnyResponseIsOnline) {
  LoopbackServer server;
  struct Case {
    std::string path;
    std::string status;
  };
  const Case cases[] = {
      {"/ok", "200 OK"},
      {"/status/500", "500 Internal Server Error"},
      {"/absent", "404 Not Found"},
      {"/moved", "500 Internal Server Error"},  // redirects are followed
  };
  for (const Case& c : cases) {
    NetProbeResult r = CheckOfflineNet(server.Url(c.path), {Fixed(5s), ""});
    EXPECT_FALSE(r.offline) << c.path;
    EXPECT_EQ(r.status, c.status) << c.path;
    EXPECT_FALSE(r.error.has_value()) << c.path << ": " << r.error->text();
  }
}

// Over HTTPS the probe trusts the machine's root store, as a Windows client does: the cloud
// whose CA is in it answers (online); the same cloud on a machine that does not trust it fails
// its certificate check (offline).
TEST(CheckOfflineNetTest, HttpsTrustsTheMachineRootStore) {
  {
    cloudsim::testing::CloudFixture cloud;
    NetProbeResult trusted = CheckOfflineNet(cloud.url() + "/health/ping");
    EXPECT_FALSE(trusted.offline) << (trusted.error ? trusted.error->text() : "");
    EXPECT_EQ(trusted.status.substr(0, 3), "404");
  }
  cloudsim::testing::FixtureOptions untrusted_options;
  untrusted_options.trust_ca = false;
  cloudsim::testing::CloudFixture untrusted(untrusted_options);
  NetProbeResult refused = CheckOfflineNet(untrusted.url() + "/health/ping");
  EXPECT_TRUE(refused.offline);
}

TEST(CheckOfflineNetTest, ConnectionRefusedIsOffline) {
  int port;
  {
    SilentListener closed;  // a port that was free a moment ago
    port = closed.port();
  }
  std::string url = "http://127.0.0.1:" + std::to_string(port) + "/";
  NetProbeResult r = CheckOfflineNet(url, {Fixed(5s), ""});
  EXPECT_TRUE(r.offline);
  EXPECT_EQ(r.status, "");
  ASSERT_TRUE(r.error.has_value());
  EXPECT_EQ(r.error->text(), "Get \"" + url + "\": dial tcp: connect: connection refused");
}

TEST(CheckOfflineNetTest, SilentCloudTimesOutAsOffline) {
  SilentListener silent;
  std::string url = "http://127.0.0.1:" + std::to_string(silent.port()) + "/";
  auto start = std::chrono::steady_clock::now();
  NetProbeResult r = CheckOfflineNet(url, {Fixed(300ms), ""});
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_TRUE(r.offline);
  ASSERT_TRUE(r.error.has_value());
  EXPECT_NE(r.error->text().find("Client.Timeout exceeded while awaiting headers"),
            std::string::npos)
      << r.error->text();
  EXPECT_LT(took, 10s);
}

TEST(CheckOfflineNetTest, ProcessSettingAndOtherSchemes) {
  SilentListener silent;
  std::string url = "http://127.0.0.1:" + std::to_string(silent.port()) + "/";
  SetDurationSetting(Fixed(200ms));
  NetProbeResult r = CheckOfflineNet(url);
  EXPECT_TRUE(r.offline);
  SetDurationSetting({});
  // Only the web's schemes are probed.
  r = CheckOfflineNet("file:///etc/passwd", {Fixed(1s), ""});
  EXPECT_TRUE(r.offline);
  EXPECT_TRUE(r.error.has_value());
  r = CheckOfflineNet("not a url", {Fixed(1s), ""});
  EXPECT_TRUE(r.offline);
}

TEST(PingTimeoutTest, Table) {
  auto failing = [](std::string_view) -> core::Result<std::chrono::nanoseconds> {
    return core::Error("Setting not found");
  };
  struct Case {
    DurationSetting setting;
    std::chrono::nanoseconds want;
  };
  const Case cases[] = {
      {Fixed(30s), 30s}, {Fixed(1ms), 1ms}, {Fixed(0s), 20s},
      {Fixed(-5s), 20s}, {failing, 20s},    {DurationSetting(), 20s},
  };
  for (const Case& c : cases) EXPECT_EQ(PingTimeout({c.setting, ""}), c.want);
}

}  // namespace
}  // namespace common
