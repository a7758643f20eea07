// A logon handler's world for tests: the test's own machine, a cloud tenant with its
// multi-factor, directory and agent services, the enrolled computer's settings, the caches,
// the audit event log and a log capture; and the real handler serving a connection's bytes.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "agent/logon/logon_handler.h"
#include "cloudsim/agent.h"
#include "cloudsim/fixture/fixture.h"
#include "cloudsim/mfa.h"
#include "cloudsim/vault.h"
#include "platform/logging/testing/log_capture.h"
#include "winsim/eventlog/eventlog.h"

namespace agent::testing {

inline constexpr char kResourceId[] = "res-1";

// A cloud user in all three services at once.
struct CloudUser {
  std::string name;  // "alice@example.com"
  std::string display_name;
  std::string guid;
  bool permitted = true;  // may log on to this system
  std::vector<std::vector<cloudsim::MfaMechanism>> challenges;
  std::vector<std::string> local_groups;  // on this resource
  // Where the cloud knows the user: its directory (GetUserInfo) or the agent controller only.
  bool in_directory = true;
};

// A user whose package is the password "UP" with `answer`.
CloudUser PasswordUser(const std::string& name, const std::string& display_name,
                       const std::string& answer);

class LogonFixture {
 public:
  explicit LogonFixture(const winsim::InitOptions& machine = {},
                        const std::string& log_level = "TRACE");
  ~LogonFixture();
  LogonFixture(const LogonFixture&) = delete;
  LogonFixture& operator=(const LogonFixture&) = delete;

  void AddCloudUser(const CloudUser& user);

  // The clients the factory gives a connection now.
  core::Result<ConnectionClients> Clients() const;
  // Clients of an unreachable cloud: offline mode.
  static ConnectionClients Offline();

  // Serves one connection whose client sends `requests` and then closes; the service's bytes.
  std::string Serve(const std::string& requests);
  std::string Serve(const std::string& requests, ConnectionClients clients);

  std::string Log() { return log.Read(); }
  std::vector<winsim::EventRecord> Events() const;
  // The request paths the cloud received, in order.
  std::vector<std::string> CloudPaths() const;

  cloudsim::testing::CloudFixture cloud;
  logging::testing::LogCapture log;
  cloudsim::MfaService mfa;
  cloudsim::VaultService vault;
  cloudsim::AgentService agent;
};

// Sets a protected setting (the test's stand-in for what no deliverable writes).
void SetProtected(const std::string& name, const std::string& text);
// "offline-pw-<user>": base64 of a cost-4 bcrypt hash of `password`.
void SetOfflinePassword(const std::string& user, const std::string& password);

}  // namespace agent::testing
