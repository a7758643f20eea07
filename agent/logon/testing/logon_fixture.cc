#include "agent/logon/testing/logon_fixture.h"

#include <cstdio>
#include <cstdlib>

#include "agent/logon/names.h"
#include "agent/logonpipe/testing/memory_stream.h"
#include "platform/auditing/auditing.h"
#include "platform/cache/cache.h"
#include "platform/common/bcrypt/bcrypt.h"
#include "rest/cloudclient.h"
#include "settings/seal.h"
#include "settings/store.h"

namespace agent::testing {
namespace {

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "logon fixture: %s\n", what.c_str());
  std::abort();
}

void Check(const core::Status& st) {
  if (!st.ok()) Fail(st.error().text());
}

cloudsim::testing::FixtureOptions Options(const winsim::InitOptions& machine) {
  cloudsim::testing::FixtureOptions options;
  options.machine = machine;
  return options;
}

}  // namespace

CloudUser PasswordUser(const std::string& name, const std::string& display_name,
                       const std::string& answer) {
  CloudUser u;
  u.name = name;
  u.display_name = display_name;
  u.guid = "guid-" + name;
  u.challenges = {
      {cloudsim::MfaMechanism{"UP", "Password", "Password:", "Text", answer, 0, false}}};
  return u;
}

LogonFixture::LogonFixture(const winsim::InitOptions& machine, const std::string& log_level)
    : cloud(Options(machine)),
      log("ostrel.log", log_level),
      mfa(*cloud.server, *cloud.tenant),
      vault(*cloud.tenant),
      agent(*cloud.tenant, "/serveragent") {
  rest::ResetProcessStateForTesting();
  cloud.WriteClientSettings();
  Check(settings::SetSetting("ResourceID", false, std::string(kResourceId)));
  Check(settings::SetSetting("OauthClientUuid", false, std::string("client-uuid-1")));
  Check(settings::SetSetting("FQDN", false, std::string("winsim-pc.example.test")));
  cache::Initialize();
  auditing::Initialize();
}

LogonFixture::~LogonFixture() {
  auditing::Shutdown();
  cache::ResetForTesting();
  rest::ResetProcessStateForTesting();
}

void LogonFixture::AddCloudUser(const CloudUser& user) {
  mfa.AddUser(cloudsim::MfaUser{user.name, user.display_name, user.guid, user.name + ".mail", "",
                                user.challenges, ""});
  if (user.in_directory) vault.AddUser(user.name, user.guid, user.display_name);
  cloudsim::AgentUser a;
  a.name = user.name;
  a.guid = user.guid;
  if (user.permitted) a.systems = {user.name};
  a.local_groups[kResourceId] = user.local_groups;
  agent.AddUser(a);
}

core::Result<ConnectionClients> LogonFixture::Clients() const { return connectionClientsFactory(); }

ConnectionClients LogonFixture::Offline() {
  ConnectionClients clients;
  clients.offlineMode = true;
  return clients;
}

std::string LogonFixture::Serve(const std::string& requests) {
  auto clients = Clients();
  if (!clients.ok()) Fail(clients.error().text());
  return Serve(requests, *clients);
}

std::string LogonFixture::Serve(const std::string& requests, ConnectionClients clients) {
  auto stream = std::make_unique<agent::testing::MemoryStream>(requests);
  auto* memory = stream.get();
  auto base = std::make_unique<logonHandlerBase>(std::move(stream), std::move(clients),
                                                 [] { return std::chrono::seconds(30); });
  connectionHandlerWindows handler(std::move(base));
  handler.handleConnection();
  return memory->output();
}

std::vector<winsim::EventRecord> LogonFixture::Events() const {
  auto events = winsim::ReadEventLog("Application");
  return events.ok() ? *events : std::vector<winsim::EventRecord>{};
}

std::vector<std::string> LogonFixture::CloudPaths() const {
  std::vector<std::string> paths;
  for (const auto& r : cloud.server->Log()) paths.push_back(r.path);
  return paths;
}

void SetProtected(const std::string& name, const std::string& text) {
  Check(settings::SetSetting(name, true, text));
}

void SetOfflinePassword(const std::string& user, const std::string& password) {
  auto hash = common::BcryptHash(password, 4);
  if (!hash.ok()) Fail(hash.error().text());
  SetProtected("offline-pw-" + LowerName(user), settings::Base64Encode(settings::AsBytes(*hash)));
}

}  // namespace agent::testing
