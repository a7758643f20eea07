// The tool as its users run it: separate processes on a machine of the test's own.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/version/version.h"
#include "settings/store.h"
#include "winsim/testing/temp_machine.h"

namespace {

const std::string kUsage =
    "Usage: skarrow [-hlqv] [-g <key>] [-r <key>] [-s <key>:<value>]\n"
    " -g, --get=<key>          get parameter value.\n"
    " -h, --help               print this help information and exit.\n"
    " -l, --list               list parameters that are explicitly set.\n"
    " -q, --quiet              do not display any information.\n"
    " -r, --reset=<key>        reset parameter value to default.\n"
    " -s, --set=<key>:<value>  set parameter value.\n"
    " -v, --version            print version information and exit.\n";
const std::string kRestart =
    "You need to restart the agent in order for the change to be effective.";

using Outcome = winsim::testing::ProgramResult;

Outcome Skarrow(const std::vector<std::string>& args, uid_t uid = 0, const char* root = nullptr,
                const std::vector<gid_t>& groups = {}) {
  return winsim::testing::RunProgram(std::string(OSTREL_BINARY_DIR) + "/bin/skarrow", "skarrow",
                                     args, uid, root, groups);
}

struct Case {
  std::vector<std::string> args;
  int status;
  std::string out;
  std::string err;  // "*": some message
  uid_t uid = 0;
  std::vector<gid_t> groups = {};
};

void RunCases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    std::string line;
    for (const auto& a : c.args) line += " " + a;
    SCOPED_TRACE("skarrow" + line + " as uid " + std::to_string(c.uid) +
                 (c.groups.empty() ? "" : " elevated"));
    Outcome o = Skarrow(c.args, c.uid, nullptr, c.groups);
    EXPECT_EQ(o.status, c.status);
    EXPECT_EQ(o.out, c.out);
    if (c.err == "*") {
      EXPECT_NE(o.err, "");
    } else {
      EXPECT_EQ(o.err, c.err);
    }
  }
}

TEST(SkarrowTest, CommandLineChecks) {
  winsim::testing::TempMachine machine;
  RunCases({
      {{}, 7, "", "You must specify one of get/set/reset/list operation.\n" + kUsage},
      {{"-g", "LogLevel", "-l"},
       7,
       "",
       "You can only specify one of get/set/reset/list operation.\n" + kUsage},
      {{"--list", "--reset=LogLevel"},
       7,
       "",
       "You can only specify one of get/set/reset/list operation.\n" + kUsage},
      {{"-s", "ProxyURL"},
       7,
       "",
       "Parameter to set must be specified as <key>:<value>.\n" + kUsage},
      {{"--set=-x:1"}, 7, "", "Parameter to set must be specified as <key>:<value>.\n" + kUsage},
      {{"-g", "a:b"}, 7, "", "Parameter to get must be specified as <key>.\n" + kUsage},
      {{"-g-x"}, 7, "", "Parameter to get must be specified as <key>.\n" + kUsage},
      {{"-r", "a:b"}, 7, "", "Parameter to reset must be specified as <key>.\n" + kUsage},
      {{"-l", "extra"}, 7, "", "Error: Expected 0 argument(s) but given 1\n" + kUsage},
      {{"-z"}, 7, "", "unknown option: -z\n" + kUsage},
      {{"--get"}, 7, "", "missing parameter for --get\n" + kUsage},
      {{"-h"}, 0, kUsage, ""},
      {{"-lh"}, 0, kUsage, ""},
      {{"--version"}, 0, version::GetVersionString("skarrow") + "\n", ""},
  });
}

// Help and version are printed before anything else is loaded: not even a machine is needed.
TEST(SkarrowTest, HelpAndVersionNeedNoMachine) {
  const char* missing = "/nonexistent/winsim-root";
  Outcome help = Skarrow({"--help"}, 0, missing);
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out, kUsage);
  Outcome version = Skarrow({"-v"}, 0, missing);
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, version::GetVersionString("skarrow") + "\n");
  EXPECT_EQ(version.err, "");
}

// The same for the local system account and for an elevated administrator that is not it.
std::vector<Case> AdministratorCases() {
  return {
      {{"--list"}, 0, "ServiceURI: (empty string) (default)\n", ""},
      {{"-g", "EnableVesk"}, 156, "", "Unknown parameter.\n"},
      {{"-q", "-g", "EnableVesk"}, 156, "", ""},
      {{"-s", "ServiceURI:https://x.example"}, 157, "", "Parameter cannot be modified.\n"},
      {{"-s", "OauthSecret:x"}, 161, "", "Parameter is for Marvalen internal use only.\n"},
      {{"-s", "agent.http.timeout:abc"},
       159,
       "",
       "Parameter must be specified as a time duration.\n"},
      {{"-s", "agent.cert.validate:maybe"}, 160, "", "Parameter must be boolean.\n"},
      // The value is everything after the first colon.
      {{"-s", "ProxyURL:http://proxy:3128"},
       64,
       "",
       "Parameter successfully updated. " + kRestart + "\n"},
      {{"-g", "ProxyURL"}, 0, "", "http://proxy:3128 \n"},
      {{"-q", "-s", "ProxyURL:http://other:8080"}, 64, "", ""},
      {{"-q", "-g", "ProxyURL"}, 0, "", "http://other:8080 \n"},
      {{"-s", "LogLevel:DEBUG"}, 0, "", "Parameter successfully updated. \n"},
      {{"-g", "agent.http.timeout"}, 0, "", "2m0s (default)\n"},
      {{"-s", "agent.http.timeout:30s"},
       64,
       "",
       "Parameter successfully updated. " + kRestart + "\n"},
      {{"-g", "agent.http.timeout"}, 0, "", "30s \n"},
      // A reset ends with 0 even when its parameter carries the restart notice.
      {{"-r", "agent.http.timeout"},
       0,
       "",
       "Parameter successfully reset to default. " + kRestart + "\n"},
      {{"-g", "agent.http.timeout"}, 0, "", "2m0s (default)\n"},
      {{"-r", "agent.http.timeout"}, 6, "", "*"},  // nothing stored to delete
      {{"-g", "agent.cert.validate"},
       0,
       "",
       "true (default).  Please contact Marvalen if you need to modify this parameter.\n"},
  };
}

TEST(SkarrowTest, OperationsAsAdministrator) {
  winsim::testing::TempMachine machine;
  RunCases(AdministratorCases());
}

TEST(SkarrowTest, OperationsAsAnElevatedAdministratorThatIsNotTheSystem) {
  winsim::testing::TempMachine machine;
  const auto admin = winsim::testing::AddAdministrator("opsadmin", 4343);
  // The cases that write the settings key, and their readers.
  std::vector<Case> cases;
  for (Case& c : AdministratorCases()) {
    auto is = [&](const char* op) {
      return std::find(c.args.begin(), c.args.end(), op) != c.args.end();
    };
    if (!is("-s") && !is("-r") && !is("--list")) continue;
    c.uid = admin.uid;
    c.groups = admin.elevated;
    cases.push_back(std::move(c));
  }
  ASSERT_GE(cases.size(), 8u);
  RunCases(cases);
  // The same administrator unelevated is refused as any other account, and changes nothing.
  const std::string refused =
      "Error: You must be privileged user to change configuration setting.\n";
  RunCases({
      {{"-s", "LogLevel:INFO"}, 9, "", refused, admin.uid},
      {{"-r", "ProxyURL"}, 9, "", refused, admin.uid},
      {{"-g", "LogLevel"}, 0, "", "DEBUG \n", admin.uid},
  });
  // Its log went where an administrator's goes.
  std::ifstream log(machine.root() / "C/ProgramData/Marvalen/Logs/skarrow.log");
  EXPECT_TRUE(log.good());
}

std::string Slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The proxy's password is shown to whoever asks for the value, but never logged.
TEST(SkarrowTest, ProxyPasswordStaysOutOfTheLog) {
  winsim::testing::TempMachine machine;
  const std::string url = "http://alice:Canary-52e1@proxy:3128/?token=Canary-a9c0";
  RunCases({
      {{"-s", "ProxyURL:" + url}, 64, "", "Parameter successfully updated. " + kRestart + "\n"},
      {{"-g", "ProxyURL"}, 0, "", url + " \n"},
      {{"-q", "-g", "ProxyURL"}, 0, "", url + " \n"},
  });
  const std::string log = Slurp(machine.root() / "C/ProgramData/Marvalen/Logs/skarrow.log");
  EXPECT_NE(log.find("http://xxxxx@proxy:3128/?token=xxxxx"), std::string::npos) << log;
  EXPECT_EQ(log.find("Canary-"), std::string::npos) << log;
}

TEST(SkarrowTest, EnrolledMachineAndAnotherAccount) {
  winsim::testing::TempMachine machine;
  ASSERT_TRUE(settings::SetSetting("ServiceURI", false, std::string("https://t.example")).ok());
  const uid_t nobody = winsim::testing::kNobodyUid;
  const std::string refused =
      "Error: You must be privileged user to change configuration setting.\n";
  RunCases({
      {{"-l"}, 0, "ServiceURI: https://t.example \n", ""},
      {{"-g", "ServiceURI"}, 0, "", "https://t.example \n", nobody},
      {{"-l"}, 0, "ServiceURI: https://t.example \n", "", nobody},
      {{"-s", "LogLevel:DEBUG"}, 9, "", refused, nobody},
      {{"-s", "ServiceURI:x"}, 9, "", refused, nobody},  // refused before the key is looked up
      {{"-r", "LogLevel"}, 9, "", refused, nobody},
      {{"-q", "-s", "LogLevel:DEBUG"}, 9, "", "", nobody},
      {{"-g", "LogLevel"}, 0, "", "INFO (default)\n", nobody},  // the refused set changed nothing
  });
}

}  // namespace
