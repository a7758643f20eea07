// The enrollment tool's command line as its users meet it, as separate processes: the usage of
// both brands, the privilege and enrollment checks, each value check in its order, the feature
// lists and their conflicts, the refused resource keys and the permission notation. Nothing
// here reaches a cloud: a command line that passes every check fails at an address where
// nothing listens, and that failure shows that the checks let it through.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/utf.h"
#include "platform/win32.h"
#include "settings/store.h"
#include "winsim/core/machine.h"
#include "winsim/testing/temp_machine.h"

namespace {

using winsim::testing::kNobodyUid;
using winsim::testing::ProgramResult;

constexpr char kNowhere[] = "127.0.0.1:9";

ProgramResult Wirrend(const std::vector<std::string>& args, uid_t uid = 0,
                      const std::string& program = "wirrend") {
  return winsim::testing::RunProgram(std::string(OSTREL_BINARY_DIR) + "/bin/" + program, program,
                                     args, uid);
}

const std::string kUsage =
    "Usage: wirrend [-fhVv] [-a <IP/DNS name>] [-c <code>] [-F "
    "<feature1>[,<feature2>,...,<featureN>]] [-l <role1>[,<role2>...,<roleN>]] [-n <name>] [-N "
    "<name>] [-O <key:value>] [-o <file>] [-p <proxy URL>] [-P "
    "[user:|role:]<name>:<right>[,<right2>,...,<rightN>]] [-S <key:value>] [-s <file>] [-t <url>] "
    "[-u <username>] [-w <role>] [-x <suffix>] [-Z <set1>[,<set2>...,<setN>]]\n"
    " -a, --address=<IP/DNS name>        IP address or DNS name of this computer. The value "
    "returned by\n"
    "                                    hostname is used if this argument is not supplied.\n"
    " -c, --code=<code>                  enrollment code to use to enroll this computer in the "
    "Marvalen\n"
    "                                    identity platform\n"
    " -F, --features=<feature1>[,<feature2>,...,<featureN>]\n"
    "                                    features to enable for this computer.  Valid values are:\n"
    "                                        none - no features enabled\n"
    "                                        agentauth - enables authentication of identity "
    "service users\n"
    "                                        aapm - enables application-to-application password "
    "management\n"
    "                                    \tall - enables all features\n"
    " -f, --force                        force enrollment operation.\n"
    " -h, --help                         print this help information and exit.\n"
    " -l, --agentauth=<role1>[,<role2>...,<roleN>]\n"
    "                                    roles allowed to authenticate and log on to this "
    "computer\n"
    " -n, --name=<name>                  login name to use for this computer in the Marvalen "
    "identity\n"
    "                                    platform. The value returned by hostname is used if "
    "this\n"
    "                                    argument is not supplied. If the --suffix argument is "
    "supplied,\n"
    "                                    said suffix will be used to form the final login name.\n"
    "                                    Otherwise, a default suffix will be used.\n"
    " -N, --resource-name=<name>         Name of this computer in Marvalen identity platform.  "
    "The value\n"
    "                                    returned by `hostname` is used if this argument is not "
    "supplied.\n"
    "                                     If the --tenant-suffix argument is supplied, the final "
    "name of\n"
    "                                    the system will be in the form '<name>@<suffix>'.  "
    "Otherwise,\n"
    "                                    the final name will be in the form '<name>'.\n"
    " -O, --resource-policy=<key:value>  resource-specific policies in key-value pairs (can be "
    "used\n"
    "                                    multiple times).  If the same policy is configured by "
    "this\n"
    "                                    parameter and the --resource-policy-file, the value in "
    "this\n"
    "                                    parameter is applied.\n"
    " -o, --resource-policy-file=<file>  plain text file which contains resource-specific "
    "policies stored\n"
    "                                    as key-value pairs\n"
    " -p, --http-proxy=<proxy URL>       HTTP proxy used while connecting to Marvalen identity "
    "platform.\n"
    " -P, --resource-permission=[user:|role:]<name>:<right>[,<right2>,...,<rightN>]\n"
    "                                    resource permissions (can be used multiple times).\n"
    " -S, --resource-setting=<key:value>\n"
    "                                    resource-specific settings in key-value pairs (can be "
    "used\n"
    "                                    multiple times). If the same setting is configured by "
    "this\n"
    "                                    parameter and the --resource-setting-file, the value in "
    "this\n"
    "                                    parameter is applied.\n"
    " -s, --resource-setting-file=<file>\n"
    "                                    plain-text file which contains resource-specific setings "
    "as\n"
    "                                    key-value pairs.\n"
    " -t, --tenant=<url>                 customer-specific URL\n"
    " -u, --username=<username>          user who will enroll this system into the Marvalen "
    "identity\n"
    "                                    platform\n"
    " -V, --verbose                      print debug information for each operation\n"
    " -v, --version                      print version information and exit.\n"
    " -w, --owner=<role>                 role used to manage this computer in the Marvalen "
    "identity\n"
    "                                    platform\n"
    " -x, --suffix=<suffix>              The suffix to use for the login and resource names for "
    "this\n"
    "                                    system.\n"
    " -Z, --resource-set=<set1>[,<set2>...,<setN>]\n"
    "                                    resource sets to contain this resource.\n";

// The second brand's usage: --assignee in the place of --features, --otpcode and the three
// switches.
const std::string kSecondBrandUsage =
    "Usage: wirrend_quessard [-fhVv] [-a <IP/DNS name>] [-c <code>] [-d value] [-e <username>] "
    "[-l <role1>[,<role2>...,<roleN>]] [-m <true/false>] [-n <name>] [-N <name>] [-O "
    "<key:value>] [-o <file>] [-p <proxy URL>] [-P "
    "[user:|role:]<name>:<right>[,<right2>,...,<rightN>]] [-S <key:value>] [-s <file>] [-T "
    "<true/false>] [-t <url>] [-u <username>] [-w <role>] [-x <suffix>] [-Z "
    "<set1>[,<set2>...,<setN>]] [-z <true/false>]\n"
    " -a, --address=<IP/DNS name>        IP address or DNS name of this computer. The value "
    "returned by\n"
    "                                    hostname is used if this argument is not supplied.\n"
    " -c, --code=<code>                  enrollment code to use to enroll this computer in the "
    "Quessard\n"
    "                                    identity platform\n"
    " -d, --otpcode=value                OTP code\n"
    " -e, --assignee=<username>          user who this computer will be assigned to\n"
    " -f, --force                        force enrollment operation.\n"
    " -h, --help                         print this help information and exit.\n"
    " -l, --agentauth=<role1>[,<role2>...,<roleN>]\n"
    "                                    roles allowed to authenticate and log on to this "
    "computer\n"
    " -m, --mdm=<true/false>             Turn on/off the MDM feature. (default: false)\n"
    " -n, --name=<name>                  login name to use for this computer in the Quessard "
    "identity\n"
    "                                    platform. The value returned by hostname is used if "
    "this\n"
    "                                    argument is not supplied. If the --suffix argument is "
    "supplied,\n"
    "                                    said suffix will be used to form the final login name.\n"
    "                                    Otherwise, a default suffix will be used.\n"
    " -N, --resource-name=<name>         Name of this computer in Quessard identity platform.  "
    "The value\n"
    "                                    returned by `hostname` is used if this argument is not "
    "supplied.\n"
    "                                     If the --tenant-suffix argument is supplied, the final "
    "name of\n"
    "                                    the system will be in the form '<name>@<suffix>'.  "
    "Otherwise,\n"
    "                                    the final name will be in the form '<name>'.\n"
    " -O, --resource-policy=<key:value>  resource-specific policies in key-value pairs (can be "
    "used\n"
    "                                    multiple times).  If the same policy is configured by "
    "this\n"
    "                                    parameter and the --resource-policy-file, the value in "
    "this\n"
    "                                    parameter is applied.\n"
    " -o, --resource-policy-file=<file>  plain text file which contains resource-specific "
    "policies stored\n"
    "                                    as key-value pairs\n"
    " -p, --http-proxy=<proxy URL>       HTTP proxy used while connecting to Quessard identity "
    "platform.\n"
    " -P, --resource-permission=[user:|role:]<name>:<right>[,<right2>,...,<rightN>]\n"
    "                                    resource permissions (can be used multiple times).\n"
    " -S, --resource-setting=<key:value>\n"
    "                                    resource-specific settings in key-value pairs (can be "
    "used\n"
    "                                    multiple times). If the same setting is configured by "
    "this\n"
    "                                    parameter and the --resource-setting-file, the value in "
    "this\n"
    "                                    parameter is applied.\n"
    " -s, --resource-setting-file=<file>\n"
    "                                    plain-text file which contains resource-specific setings "
    "as\n"
    "                                    key-value pairs.\n"
    " -T, --systray=<true/false>         Turn on/off the system tray. (default: false)\n"
    " -t, --tenant=<url>                 customer-specific URL\n"
    " -u, --username=<username>          user who will enroll this system into the Quessard "
    "identity\n"
    "                                    platform\n"
    " -V, --verbose                      print debug information for each operation\n"
    " -v, --version                      print version information and exit.\n"
    " -w, --owner=<role>                 role used to manage this computer in the Quessard "
    "identity\n"
    "                                    platform\n"
    " -x, --suffix=<suffix>              The suffix to use for the login and resource names for "
    "this\n"
    "                                    system.\n"
    " -Z, --resource-set=<set1>[,<set2>...,<setN>]\n"
    "                                    resource sets to contain this resource.\n"
    " -z, --vesk=<true/false>            Turn on/off the vesk feature. (default: false)\n";

// The failure of a command line that passed every check: the enrollment request found nobody.
const std::string kRefused =
    "Post \"https://127.0.0.1:9/serveragent/RegisterV3\": dial tcp: connect: connection "
    "refused\n";
// The second brand pins the cloud's certificate first.
const std::string kSecondBrandRefused =
    "Post \"https://127.0.0.1:9/mobile/getsignedservercert\": dial tcp: connect: connection "
    "refused\n";

struct Case {
  std::vector<std::string> args;
  int status;
  std::string out;
  std::string err;
  uid_t uid = 0;
  std::string program = "wirrend";
};

void RunCases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    std::string line;
    for (const auto& a : c.args) line += " [" + a + "]";
    SCOPED_TRACE(c.program + line + " as uid " + std::to_string(c.uid));
    ProgramResult r = Wirrend(c.args, c.uid, c.program);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
}

// How many settings the brand's settings key holds (the key may exist empty: the enrollment
// deletes an earlier "ProxyURL" before its first request).
DWORD SettingsCount(const char* company = "Marvalen") {
  HKEY key = nullptr;
  WString path = core::Utf8ToUtf16(std::string("SOFTWARE\\") + company + "\\Agent");
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) {
    return 0;
  }
  DWORD values = 0;
  RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, nullptr,
                   nullptr, nullptr, nullptr);
  RegCloseKey(key);
  return values;
}

void CreateKey(const std::string& path, std::optional<DWORD> disabled) {
  HKEY key = nullptr;
  WString wide = core::Utf8ToUtf16(path);
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, wide.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr,
                            &key, nullptr),
            ERROR_SUCCESS);
  if (disabled) {
    RegSetValueExW(key, WSTR("Disabled"), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&*disabled),
                   sizeof(DWORD));
  }
  RegCloseKey(key);
}

constexpr char kProviders[] =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Authentication\\Credential Providers\\";

TEST(CommandLineTest, UsageOfBothBrands) {
  winsim::testing::TempMachine machine;
  RunCases({
      {{"--help"}, 0, kUsage, ""},
      {{"-h"}, 0, kSecondBrandUsage, "", 0, "wirrend_quessard"},
      // No argument at all: the usage on standard output, whoever asks.
      {{}, 7, kUsage, "Usage error\n"},
      {{}, 7, kUsage, "Usage error\n", kNobodyUid},
      {{}, 7, kSecondBrandUsage, "Usage error\n", 0, "wirrend_quessard"},
      // A parse error: the framework's line and the usage, then the tool's own line.
      {{"-q"}, 6, "", "unknown option: -q\n" + kUsage + "unknown option: -q\n"},
      {{"--features", "all"},
       6,
       "",
       "unknown option: --features\n" + kSecondBrandUsage + "unknown option: --features\n",
       0,
       "wirrend_quessard"},
      {{"-c", "x", "extra"},
       6,
       "",
       "Error: Expected 0 argument(s) but given 1\n" + kUsage +
           "Error: Expected 0 argument(s) but given 1\n"},
  });
  ProgramResult version = Wirrend({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out.rfind("wirrend (Marvalen Client ", 0), 0u) << version.out;
}

TEST(CommandLineTest, PrivilegeAndEnrollmentComeBeforeTheValues) {
  winsim::testing::TempMachine machine;
  RunCases({
      {{"-V"},
       6,
       "",
       "Verbose logging enabled.\nNeed to specify a user name, enrollment code, or OTP code\n"},
      {{"-V"},
       9,
       "",
       "Verbose logging enabled.\nRoot privilege is required for the operation\n",
       kNobodyUid},
      {{"-c", "x", "-t", kNowhere, "-F", "all"},
       9,
       "",
       "Root privilege is required for the operation\n",
       kNobodyUid},
  });
  ASSERT_TRUE(settings::SetSetting("ServiceURI", false, std::string("https://tenant/")).ok());
  RunCases({
      {{"-V"},
       11,
       "",
       "Verbose logging enabled.\nMachine has enrolled in Marvalen identity platform\n"},
      {{"-f", "-V"},
       6,
       "",
       "Verbose logging enabled.\nNeed to specify a user name, enrollment code, or OTP code\n"},
  });
}

TEST(CommandLineTest, EachCheckInItsOrder) {
  winsim::testing::TempMachine machine;
  const std::string invalid_features =
      "Must enable features (-F <feature>).  Valid options "
      "include:\naapm\nagentauth\nall\nnone\n\n";
  RunCases({
      {{"-t", "x", "-F", "all"},
       6,
       "",
       "Need to specify a user name, enrollment code, or OTP code\n"},
      {{"-u", "a", "-c", "b"},
       6,
       "",
       "Enrollment code and user cannot be specified at the same time.\n"},
      {{"-c", "b", "-d", "o"},
       6,
       "",
       "OTP code and Enrollment code can't be specified at the same time.\n",
       0,
       "wirrend_quessard"},
      {{"-u", "a", "-F", "all"}, 6, "", "Need to specify tenant URL.\n"},
      {{"-c", "b", "-t", "x", "-w", "ops", "-F", "all"},
       6,
       "",
       "Should not specify owner when using enrollment code.\n"},
      {{"-u", "a", "-t", "x"}, 6, "", "Should specify which features to enable for this host.\n"},
      {{"-u", "a", "-t", "x", "-F", "bogus"}, 6, "", invalid_features},
      // The feature lists.
      {{"-u", "a", "-t", "x", "-F", "all,aapm"}, 6, "", invalid_features},
      {{"-u", "a", "-t", "x", "-F", "none,aapm"}, 6, "", invalid_features},
      {{"-u", "a", "-t", "x", "-F", "aapm,aapm"}, 6, "", invalid_features},
      {{"-u", "a", "-t", "x", "-F", "aapm,"}, 6, "", invalid_features},
      {{"-u", "a", "-t", "x", "-F", "aapm,AAPM"}, 6, "", invalid_features},
      {{"-c", "b", "-t", kNowhere, "-F", " AAPM ,agentauth"}, 6, "", kRefused},
      {{"-c", "b", "-t", kNowhere, "-F", "None"}, 6, "", kRefused},
      // A user name with a one-time pass code passes; the code decides the road.
      {{"-u", "a", "-d", "o", "-t", kNowhere}, 6, "", kSecondBrandRefused, 0, "wirrend_quessard"},
  });
  EXPECT_EQ(SettingsCount(), 0u);
  EXPECT_EQ(SettingsCount("Quessard"), 0u);
}

TEST(CommandLineTest, ADomainControllerLosesAgentAuthentication) {
  winsim::InitOptions options;
  options.server = true;
  options.values["HKLM\\SYSTEM\\CurrentControlSet\\Control\\ProductOptions"]["ProductType"] =
      "REG_SZ:LanmanNT";
  winsim::testing::TempMachine machine(options);
  const std::string notice =
      "Feature 'agentauth' was removed because it is not supported on Domain Controller\n";
  RunCases({
      {{"-c", "b", "-t", kNowhere, "-F", "all"}, 6, notice, kRefused},
      {{"-c", "b", "-t", kNowhere, "-F", "agentauth"},
       6,
       notice,
       "Should specify which features to enable for this host.\n"},
      // Nothing to take away: no notice.
      {{"-c", "b", "-t", kNowhere, "-F", "aapm"}, 6, "", kRefused},
      // The second brand only enrolls with agent authentication.
      {{"-c", "b", "-t", kNowhere},
       6,
       notice,
       "Should specify which features to enable for this host.\n",
       0,
       "wirrend_quessard"},
  });
}

TEST(CommandLineTest, AnotherLogonTileLosesAgentAuthentication) {
  winsim::testing::TempMachine machine;
  const std::string second_brand =
      "Feature 'agentauth' was removed because it is not available when Quessard Software is "
      "installed\n";
  const std::string other =
      "Feature 'agentauth' was removed because it is not available when another identity "
      "product's credential provider is installed\n";
  // A provider key that says it is disabled is no conflict.
  CreateKey(std::string(kProviders) + "{1DAF20DC-B849-4A2C-9BCC-1D2395E15DA2}", 1);
  RunCases({{{"-c", "b", "-t", kNowhere, "-F", "all"}, 6, "", kRefused}});
  CreateKey(std::string(kProviders) + "{1DAF20DC-B849-4A2C-9BCC-1D2395E15DA2}", 0);
  RunCases({
      {{"-c", "b", "-t", kNowhere, "-F", "all"}, 6, second_brand, kRefused},
      // Under the second brand that tile is its own: a re-enrollment keeps agentauth.
      {{"-c", "b", "-t", kNowhere, "-f"}, 6, "", kSecondBrandRefused, 0, "wirrend_quessard"},
  });
  CreateKey(std::string(kProviders) + "{6FBD1D90-9D9D-40D9-B487-C4162172F45D}", std::nullopt);
  RunCases({
      {{"-c", "b", "-t", kNowhere, "-F", "agentauth,aapm"}, 6, second_brand, kRefused},
      {{"-c", "b", "-t", kNowhere},
       6,
       other,
       "Should specify which features to enable for this host.\n",
       0,
       "wirrend_quessard"},
  });
}

TEST(CommandLineTest, RefusedResourceKeysAndTheKeyValueFiles) {
  winsim::testing::TempMachine machine;
  std::filesystem::path file = machine.root() / "C" / "settings.txt";
  {
    std::ofstream out(file);
    out << "# a comment\n   \t\nColor: blue\nsize=2\n";
  }
  std::filesystem::path bad = machine.root() / "C" / "bad.txt";
  {
    std::ofstream out(bad);
    out << "# fine\nkey:\n";
  }
  std::filesystem::path refused = machine.root() / "C" / "refused.txt";
  {
    std::ofstream out(refused);
    out << "uniqueId = 7\n";
  }
  const std::vector<std::string> valid = {"-c", "b", "-t", kNowhere, "-F", "aapm"};
  auto with = [&](std::vector<std::string> extra) {
    std::vector<std::string> args = valid;
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  };
  RunCases({
      {with({"-S", "FQDN:host"}), 161, "",
       "Invalid resource setting: [FQDN]: Please use the --address option to configure the "
       "IP/DNS name of this machine.\n"},
      {with({"-O", "SessionType=Rdp"}), 157, "",
       "Invalid resource policy: [SessionType]: Session type can not be manually specified.\n"},
      {with({"-s", "C:\\refused.txt"}), 161, "",
       "Invalid resource setting: [uniqueId]: Unique ID can not be manually specified.\n"},
      {with({"-o", "C:\\refused.txt"}), 157, "",
       "Invalid resource policy: [uniqueId]: Unique ID can not be manually specified.\n"},
      {with({"-s", "C:\\bad.txt"}), 161, "",
       "Invalid resource setting: Input should be in format <key>:<value>: [key:]\n"},
      {with({"-S", "ComputerClass:Linux", "-O", "Name:x"}), 157, "",
       "Invalid resource policy: [Name]: Please use the --name option to configure the login "
       "name of this machine.\n"},
      // Comments and blank lines are skipped; an option entry may add to the file's.
      {with({"-s", "C:\\settings.txt", "-S", "Color:red"}), 6, "", kRefused},
      {with({"-Z", "web,,db"}), 6, "",
       "Failed to put resource in set(s): set value cannot be empty\n"},
  });
  ProgramResult missing = Wirrend(with({"-s", "C:\\missing.txt"}));
  EXPECT_EQ(missing.status, 161);
  EXPECT_EQ(missing.err.rfind("Invalid resource setting: ", 0), 0u) << missing.err;
}

TEST(CommandLineTest, PermissionNotation) {
  winsim::testing::TempMachine machine;
  const std::vector<std::string> valid = {"-c", "b", "-t", kNowhere, "-F", "aapm"};
  auto with = [&](std::vector<std::string> extra) {
    std::vector<std::string> args = valid;
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  };
  RunCases({
      {with({"-P", "role:ops:View"}), 6, "", kRefused},
      // Quoted, the rights stay one field.
      {with({"-P", "\"role:ops:View,Edit\"", "-P", "user:bob:Grant"}), 6, "", kRefused},
      // Unquoted, the second right is an entry of its own, and malformed.
      {with({"-P", "role:ops:View,Edit"}), 6, "",
       "Malformed permissions notation: Edit\nFailed to parse the permission option.\n"},
      {with({"-P", "role:ops:View,"}), 6, "",
       "Malformed permissions notation: \nFailed to parse the permission option.\n"},
      {with({"-P", "\"ops:,View\""}), 6, "",
       "Malformed permissions notation: ops:,View\nFailed to parse the permission option.\n"},
  });
}

}  // namespace
