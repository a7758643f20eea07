// The tool as its users run it: separate processes on a machine of the test's own, enrolled
// the way enrollment writes its settings.
#include "tools/info/tivvet.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "cloudsim/fixture/fixture.h"
#include "core/utf.h"
#include "platform/version/version.h"
#include "platform/win32.h"
#include "settings/store.h"
#include "winsim/scm/scm.h"
#include "winsim/testing/temp_machine.h"

namespace {

using winsim::testing::kNobodyUid;

const std::string kUsage =
    "Usage: tivvet [-aADhNoPtTVv] [-C <url>] [-p <proxy URL>]\n"
    " -a, --address                 display the IP address or DNS name for a computer enrolled in\n"
    "                               the Marvalen identity platform.\n"
    " -A, --agent-status            display the status of ostrel service.\n"
    " -C, --connect=<url>           verify the availability of the Marvalen identity platform by\n"
    "                               connecting to the specified URL.\n"
    " -D, --tenant-id               display the registered customer-specific identifier (tenant "
    "ID).\n"
    " -h, --help                    print this help information and exit.\n"
    " -N, --resource-name           display the resource name for a computer enrolled in the\n"
    "                               Marvalen identity platform.\n"
    " -o, --owner                   display the owner of a computer enrolled in the Marvalen\n"
    "                               identity platform.\n"
    " -p, --http-proxy=<proxy URL>  HTTP proxy to use for the --connect option\n"
    " -P, --platform-version        display the version of the Marvalen identity platform.\n"
    " -t, --support                 generate a support file with diagnostic information. The file\n"
    "                               location is: /var/marvalen/tmp/tivvet_support.tar.gz\n"
    " -T, --tenant                  display the customer-specific URL for a computer enrolled in "
    "the\n"
    "                               Marvalen identity platform.\n"
    " -V, --verbose                 print debug information for each operation.\n"
    " -v, --version                 print version information and exit.\n";
const std::string kNotEnrolled = "Machine is not enrolled in Marvalen identity platform.\n";
const std::string kRootOnly =
    "Error: You must run tivvet as root when using the -t, -C or -P options\n";

using Outcome = winsim::testing::ProgramResult;

std::string Slurp(const char* name) {
  std::ifstream in(name);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

Outcome Tivvet(const std::vector<std::string>& args, uid_t uid = 0,
               const std::string& program = "tivvet", const std::vector<gid_t>& groups = {}) {
  return winsim::testing::RunProgram(std::string(OSTREL_BINARY_DIR) + "/bin/" + program, "tivvet",
                                     args, uid, nullptr, groups);
}

struct Case {
  std::vector<std::string> args;
  int status;
  std::string out;
  std::string err;
  uid_t uid = 0;
  std::string program = "tivvet";  // the second brand's build is "tivvet_quessard"
  std::vector<gid_t> groups = {};  // an administrator's elevation
};

void RunCases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    std::string line;
    for (const auto& a : c.args) line += " " + a;
    SCOPED_TRACE(c.program + line + " as uid " + std::to_string(c.uid) +
                 (c.groups.empty() ? "" : " elevated"));
    Outcome o = Tivvet(c.args, c.uid, c.program, c.groups);
    EXPECT_EQ(o.status, c.status);
    EXPECT_EQ(o.out, c.out);
    EXPECT_EQ(o.err, c.err);
  }
}

void Set(const char* name, const std::string& value) {
  ASSERT_TRUE(settings::SetSetting(name, false, value).ok()) << name;
}

// The settings an enrollment leaves behind. The second brand's build keeps its settings under
// its own company's key, which this test binary's settings store does not write: there the
// values go in as the store writes them, JSON text in REG_SZ values.
void Enroll(const std::string& client_id = "svc-client@tenant", bool second_brand = false) {
  const std::pair<const char*, std::string> values[] = {
      {"ServiceURI", "https://tenant.example/"},
      {"OauthClientID", client_id},
      {"OauthAppID", "agentapp"},
      {"ResourceName", "ws-17"},
      {"FQDN", "ws-17.corp.example"},
      {"Owner", "alice@corp.example"},
      {"OwnerType", "User"},
      {"TenantId", "ABC1234"},
      {"MachineID", "0b5f2c1e-8f61-4b4e-9c53-3b0b5c6e2a10"},
  };
  if (!second_brand) {
    for (const auto& [name, value] : values) Set(name, value);
    return;
  }
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, WSTR("SOFTWARE\\Quessard\\Agent"), 0, nullptr, 0,
                            KEY_WRITE, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  for (const auto& [name, value] : values) {
    WString json = core::Utf8ToUtf16("\"" + value + "\"");
    WString wide_name = core::Utf8ToUtf16(name);
    EXPECT_EQ(RegSetValueExW(key, wide_name.c_str(), 0, REG_SZ,
                             reinterpret_cast<const BYTE*>(json.c_str()),
                             static_cast<DWORD>((json.size() + 1) * sizeof(WCHAR))),
              ERROR_SUCCESS);
  }
  RegCloseKey(key);
}

// A loopback port that nothing listens on.
int ClosedPort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
  socklen_t len = sizeof(addr);
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  return ntohs(addr.sin_port);
}

TEST(TivvetTest, CommandLineChecks) {
  winsim::testing::TempMachine machine;
  RunCases({
      {{"-T", "-N"}, 7, "", "Only one display option may be given but given 2.\n" + kUsage},
      {{"-a", "-A", "-P"}, 7, "", "Only one display option may be given but given 3.\n" + kUsage},
      {{"-p", "http://proxy:3128"},
       7,
       "",
       "Error: --http-proxy can only be specified for the --connect option\n" + kUsage},
      {{"extra"}, 7, "", "Error: Expected 0 argument(s) but given 1\n" + kUsage},
      {{"-x"}, 7, "", "unknown option: -x\n" + kUsage},
      {{"--connect"}, 7, "", "missing parameter for --connect\n" + kUsage},
      {{"-h"}, 0, kUsage, ""},
      {{"--version"}, 0, version::GetVersionString("tivvet") + "\n", ""},
      // The support file is not written; the option wins over every other.
      {{"-t", "-C", "host", "-T"}, 156, "", "Failed to create support file: To be implemented\n"},
  });
}

TEST(TivvetTest, NotEnrolled) {
  winsim::testing::TempMachine machine;
  RunCases({
      {{}, 10, kNotEnrolled, ""},
      {{"-T"}, 10, kNotEnrolled, ""},
      {{"--owner"}, 10, kNotEnrolled, ""},
      {{"-P"}, 10, kNotEnrolled, ""},
      {{"-a"}, 10, kNotEnrolled, "", kNobodyUid},
      // The service's state needs no enrollment.
      {{"-A"}, 13, "ostrel not running\n", ""},
  });
}

TEST(TivvetTest, EnrolledSummaryAndSingleValues) {
  winsim::testing::TempMachine machine;
  Enroll();
  const std::string summary =
      "Enrolled in:      https://tenant.example/\n"
      "Enrolled as:\n"
      "    Service account:  svc-client@tenant\n"
      "    Resource name:    ws-17\n"
      "    IP/DNS name:      ws-17.corp.example\n"
      "    Owner:            alice@corp.example (Type: User)\n"
      "Customer ID:    ABC1234\n";
  // Single values are information lines: standard error, nothing on standard output.
  RunCases({
      {{}, 0, summary, ""},
      {{}, 0, summary, "", kNobodyUid},
      {{"-T"}, 0, "", "https://tenant.example/\n"},
      {{"--tenant"}, 0, "", "https://tenant.example/\n", kNobodyUid},
      {{"-N"}, 0, "", "ws-17\n"},
      {{"-a"}, 0, "", "ws-17.corp.example\n", kNobodyUid},
      {{"-D"}, 0, "", "ABC1234\n"},
      {{"-o"}, 0, "", "alice@corp.example (Type: User)\n"},
      {{"-V", "-D"}, 0, "", "ABC1234\n"},
  });
}

TEST(TivvetTest, SummaryWithoutServiceAccountOrWithUnreadableValues) {
  winsim::testing::TempMachine machine;
  Enroll("");
  ASSERT_TRUE(settings::DeleteSetting("FQDN", false).ok());
  RunCases({
      {{},
       0,
       "Enrolled in:      https://tenant.example/\n"
       "Enrolled as:\n"
       "    Resource name:    ws-17\n"
       "    IP/DNS name:      Error\n"
       "    Owner:            alice@corp.example (Type: User)\n"
       "Customer ID:    ABC1234\n",
       ""},
      {{"-a"}, 0, "", "Error\n"},
  });
}

TEST(TivvetTest, CloudOptionsNeedAnElevatedAdministrator) {
  winsim::testing::TempMachine machine;
  Enroll();
  const auto admin = winsim::testing::AddAdministrator("opsadmin", 4343);
  RunCases({
      {{"-P"}, 9, "", kRootOnly, kNobodyUid},
      {{"-C", "tenant.example"}, 9, "", kRootOnly, kNobodyUid},
      {{"-t"}, 9, "", kRootOnly, kNobodyUid},
      {{"-T"}, 0, "", "https://tenant.example/\n", kNobodyUid},
      // An administrator unelevated is refused the same way; elevated it passes the check.
      {{"-P"}, 9, "", kRootOnly, admin.uid},
      {{"-t"}, 9, "", kRootOnly, admin.uid},
      {{"-T"}, 0, "", "https://tenant.example/\n", admin.uid},
      {{"-t"}, 156, "", "Failed to create support file: To be implemented\n", admin.uid, "tivvet",
       admin.elevated},
  });
}

TEST(TivvetTest, ConnectFailuresPrintOffline) {
  winsim::testing::TempMachine machine;
  Enroll();
  const std::string closed = "127.0.0.1:" + std::to_string(ClosedPort());
  RunCases({
      {{"-C", "https://" + closed}, 80, "offline\n", ""},
      // Written with another scheme, the address keeps it (and the transport uses https).
      {{"--connect=http://" + closed}, 80, "offline\n", ""},
      {{"-C", closed, "-p", "not a proxy"}, 80, "offline\n", ""},
      // The connection check runs and the display option is ignored.
      {{"-C", closed, "-T"}, 80, "offline\n", ""},
  });
}

TEST(TivvetTest, ProxyPasswordStaysOutOfTheLog) {
  winsim::testing::TempMachine machine;
  const std::string closed = "127.0.0.1:" + std::to_string(ClosedPort());
  RunCases({
      {{"-C", closed, "-p", "http://user:Canary-7f3a@"}, 80, "offline\n", ""},
      {{"-C", closed, "-p", "http://user:Canary-7f3a@" + closed}, 80, "offline\n", ""},
  });
  const std::string log =
      Slurp((machine.root() / "C/ProgramData/Marvalen/Logs/tivvet.log").c_str());
  EXPECT_NE(log.find("Invalid URL"), std::string::npos);  // the log is the one written
  EXPECT_EQ(log.find("Canary-7f3a"), std::string::npos);
}

// An address that does not parse fails with the parser's own error, which the log keeps.
TEST(TivvetTest, UnparsableAddressesFailWithTheParsersError) {
  winsim::testing::TempMachine machine;
  RunCases({
      {{"-C", "https://"}, 80, "offline\n", ""},
      {{"-C", "tenant.example", "-p", "http://user:Canary-7f3a@"}, 80, "offline\n", ""},
  });
  const std::string log =
      Slurp((machine.root() / "C/ProgramData/Marvalen/Logs/tivvet.log").c_str());
  for (const char* line : {
           "Invalid URL: https://\n",
           "Error while checking backend connection to https:// with No host part in the URL\n",
           "Error while checking backend connection to https://tenant.example with No host part "
           "in the URL\n",
       }) {
    EXPECT_NE(log.find(line), std::string::npos) << line << "\nin the log:\n" << log;
  }
  EXPECT_EQ(log.find("Canary-7f3a"), std::string::npos);
}

TEST(TivvetTest, PlatformVersionFailurePrintsOnlyWhenVerbose) {
  winsim::testing::TempMachine machine;
  const std::string closed = "https://127.0.0.1:" + std::to_string(ClosedPort()) + "/";
  Set("ServiceURI", closed);
  Outcome quiet = Tivvet({"-P"});
  EXPECT_EQ(quiet.status, 6);
  EXPECT_EQ(quiet.out, "");
  EXPECT_EQ(quiet.err, "");
  Outcome verbose = Tivvet({"-P", "-V"});
  EXPECT_EQ(verbose.status, 6);
  EXPECT_NE(verbose.out, "");  // the error's text, as a line of its own
  EXPECT_EQ(verbose.out.back(), '\n');
}

// Against a cloud of the test's own, whose CA is in the machine's root store: the connection
// check, with and without the scheme given, and the platform version.
TEST(TivvetTest, ConnectAndPlatformVersionAgainstTheCloud) {
  cloudsim::testing::CloudFixture cloud;
  auto reply = [](std::string body) {
    return [body](const cloudsim::Request&) {
      cloudsim::Reply r;
      r.body = body;
      return r;
    };
  };
  cloud.server->Handle("POST", "/health/ping", reply("{}"));
  cloud.server->Handle("POST", "/SysInfo/Version",
                       reply(R"({"success":true,"Result":{"Cloud":"19.3.135"},"Message":""})"));
  Set("ServiceURI", cloud.url() + "/");
  const std::string host_port = cloud.url().substr(std::string("https://").size());
  const auto admin = winsim::testing::AddAdministrator("opsadmin", 4343);
  RunCases({
      {{"--connect", cloud.url()}, 0, "online\n", ""},
      {{"-C", host_port}, 0, "online\n", ""},
      {{"-P"}, 0, "", "19.3.135\n"},
      // An elevated administrator that is not the local system account gets the same.
      {{"-C", host_port}, 0, "online\n", "", admin.uid, "tivvet", admin.elevated},
      {{"-P"}, 0, "", "19.3.135\n", admin.uid, "tivvet", admin.elevated},
  });
  // Both checks went out with the tool's source tag and no token.
  int seen = 0;
  for (const auto& r : cloud.server->Log()) {
    if (r.path != "/health/ping" && r.path != "/SysInfo/Version") continue;
    ++seen;
    EXPECT_EQ(r.Header("X-VRIL-SRC").value_or(""), "tivvet");
    EXPECT_FALSE(r.Header("Authorization").has_value());
  }
  EXPECT_EQ(seen, 5);
  // With the cloud gone the same check is offline.
  cloud.server->Stop();
  RunCases({{{"--connect", cloud.url()}, 80, "offline\n", ""}});
}

TEST(TivvetTest, AgentStatusFollowsTheService) {
  winsim::testing::TempMachine machine;
  winsim::scm::ServiceEntry entry;
  entry.name = "ostrel";
  entry.image_path = "C:\\Program Files\\Marvalen\\ostrel.exe";
  ASSERT_TRUE(winsim::scm::AddServiceEntry(entry).ok());
  RunCases({{{"--agent-status"}, 13, "ostrel not running\n", ""}});
  // This test's own process stands in for the running service.
  ASSERT_TRUE(winsim::scm::RecordRunState(
                  "ostrel", {SERVICE_RUNNING, static_cast<DWORD>(getpid()), SERVICE_ACCEPT_STOP})
                  .ok());
  RunCases({
      {{"-A"}, 0, "ostrel running\n", ""},
      {{"-A"}, 0, "ostrel running\n", "", kNobodyUid},
  });
  ASSERT_TRUE(winsim::scm::RecordRunState("ostrel", {SERVICE_STOPPED, 0, 0}).ok());
  RunCases({{{"-A"}, 13, "ostrel not running\n", ""}});
}

// The second brand has no owner: no -o option, no owner line, and its own service name.
TEST(TivvetTest, SecondBrand) {
  winsim::testing::TempMachine machine;
  const std::string q = "tivvet_quessard";
  Outcome help = Tivvet({"-h"}, 0, q);
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out.find("--owner"), std::string::npos);
  EXPECT_NE(help.out.find("Quessard identity platform"), std::string::npos);
  RunCases({
      {{}, 10, "Machine is not enrolled in Quessard identity platform.\n", "", 0, q},
      {{"-o"}, 7, "", "unknown option: -o\n" + help.out, 0, q},
  });
  Enroll("svc-client@tenant", /*second_brand=*/true);
  RunCases({
      {{},
       0,
       "Enrolled in:      https://tenant.example/\n"
       "Enrolled as:\n"
       "    Service account:  svc-client@tenant\n"
       "    Resource name:    ws-17\n"
       "    IP/DNS name:      ws-17.corp.example\n"
       "Customer ID:    ABC1234\n",
       "",
       0,
       q},
  });
  // Only the second brand's service counts.
  for (const char* name : {"ostrel", "TalvenorSvc"}) {
    winsim::scm::ServiceEntry entry;
    entry.name = name;
    entry.image_path = "C:\\Program Files\\client.exe";
    ASSERT_TRUE(winsim::scm::AddServiceEntry(entry).ok());
  }
  const DWORD self = static_cast<DWORD>(getpid());
  ASSERT_TRUE(winsim::scm::RecordRunState("ostrel", {SERVICE_RUNNING, self, 1}).ok());
  RunCases({{{"-A"}, 13, "ostrel not running\n", "", 0, q}});
  ASSERT_TRUE(winsim::scm::RecordRunState("TalvenorSvc", {SERVICE_RUNNING, self, 1}).ok());
  RunCases({{{"-A"}, 0, "ostrel running\n", "", 0, q}});
}

TEST(BackendCheckURLTest, SchemeAddedOnlyWhenMissing) {
  const std::pair<std::string, std::string> cases[] = {
      {"tenant.example", "https://tenant.example"},
      {"tenant.example:8443/path", "https://tenant.example:8443/path"},
      {"https://tenant.example", "https://tenant.example"},
      {"http://tenant.example", "http://tenant.example"},
      {"HTTPS://tenant.example", "HTTPS://tenant.example"},
      {"", "https://"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(info::BackendCheckURL(in), want) << in;
}

TEST(BackendCheckURLTest, AbsoluteURLs) {
  const std::pair<std::string, bool> cases[] = {
      {"https://tenant.example/", true},
      {"http://127.0.0.1:3128", true},
      {"socks5://proxy.example:1080", true},
      {"tenant.example", false},
      {"https://", false},
      {"not a proxy", false},
      {"", false},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(info::IsAbsoluteURL(in), want) << in;
}

}  // namespace
