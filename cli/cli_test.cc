#include "cli/cli.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>

#include "errors/errors.h"
#include "platform/logging/base/base.h"
#include "platform/logging/logging.h"
#include "platform/version/version.h"
#include "settings/store.h"
#include "winsim/accounts/accounts.h"
#include "winsim/testing/temp_machine.h"

namespace cli {
namespace {

struct CommandCase {
  std::vector<std::string> args;
  bool done;
  std::string error;  // empty: none
  std::string out;    // "USAGE" stands for the usage text, "VERSION" for the version line
  std::string err;
};

class CommandLineTest : public ::testing::TestWithParam<CommandCase> {};

TEST_P(CommandLineTest, Outcome) {
  const CommandCase& c = GetParam();
  std::ostringstream err, out;
  auto set = NewGetOptSet("pellwick", &err, &out, {"<account>"});
  set->StringLong("proxy", 'x', "", "proxy to use.", "<url>");
  set->BoolLong("silent", 's', "say nothing.");
  std::vector<std::string>& list = set->QuotableListLong("permission", 'p', "grant.", "<p>");
  auto result = set->AddDefaultOptsAndParseArgs(c.args);
  const std::string usage = set->Usage();
  auto expand = [&](std::string text) {
    if (size_t at = text.find("USAGE"); at != std::string::npos) text.replace(at, 5, usage);
    if (size_t at = text.find("VERSION"); at != std::string::npos) {
      text.replace(at, 7, version::GetVersionString("pellwick"));
    }
    return text;
  };
  if (c.error.empty()) {
    ASSERT_TRUE(result.ok()) << result.error().text();
    EXPECT_EQ(*result, c.done);
  } else {
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().text(), c.error);
  }
  EXPECT_EQ(out.str(), expand(c.out));
  EXPECT_EQ(err.str(), expand(c.err));
  EXPECT_EQ(ExitCode(result.ok() ? core::Ok() : core::Status(errors::ERR_USAGES)),
            c.error.empty() ? 0 : 7);
  (void)list;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CommandLineTest,
    ::testing::Values(
        CommandCase{{"pellwick", "acct"}, false, "", "", ""},
        CommandCase{{"pellwick", "-h", "-v"}, true, "", "USAGE", ""},
        CommandCase{{"pellwick", "-hv"}, true, "", "USAGE", ""},
        CommandCase{{"pellwick", "-vh", "-x", "-s"}, true, "", "USAGE", ""},  // -x takes "-s"
        CommandCase{{"pellwick", "--version"}, true, "", "VERSION\n", ""},
        CommandCase{{"pellwick", "-v", "a", "b"}, true, "", "VERSION\n", ""},  // no count check
        CommandCase{{"pellwick"},
                    false,
                    "Error: Expected 1 argument(s) but given 0",
                    "",
                    "Error: Expected 1 argument(s) but given 0\nUSAGE"},
        CommandCase{{"pellwick", "a", "-s"},
                    false,
                    "Error: Expected 1 argument(s) but given 2",
                    "",
                    "Error: Expected 1 argument(s) but given 2\nUSAGE"},
        CommandCase{
            {"pellwick", "-y", "a"}, false, "unknown option: -y", "", "unknown option: -y\nUSAGE"},
        CommandCase{{"pellwick", "--proxy"},
                    false,
                    "missing parameter for --proxy",
                    "",
                    "missing parameter for --proxy\nUSAGE"},
        CommandCase{{"pellwick", "-p", "", "a"}, false, "EOF", "", "EOF\nUSAGE"}));

TEST(QuotableListTest, FirstUseReplacesLaterUsesAppend) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> want;
    std::string joined;
  };
  for (const Case& c : {
           Case{{"t"}, {"default"}, "default"},
           Case{{"t", "-p", "one,\"two,three\",four"},
                {"one", "two,three", "four"},
                "one,two,three,four"},
           Case{{"t", "-p", "one", "--permission=two"}, {"one", "two"}, "one,two"},
           Case{{"t", "-pa,b", "-p", "c"}, {"a", "b", "c"}, "a,b,c"},
       }) {
    std::ostringstream err, out;
    auto set = NewGetOptSet("t", &err, &out, {});
    std::vector<std::string>& list = set->QuotableListLong("permission", 'p');
    list = {"default"};
    auto result = set->AddDefaultOptsAndParseArgs(c.args);
    ASSERT_TRUE(result.ok()) << result.error().text();
    EXPECT_EQ(list, c.want);
    const Option* option = set->Lookup("permission");
    ASSERT_NE(option, nullptr);
    quotableList view(&list);
    EXPECT_EQ(view.String(), c.joined);
  }
}

// Runs `body` in a child whose standard output and error go to files, then ends it through
// Exit; gives the status and what the two streams received.
struct ChildRun {
  int status;
  std::string out, err;
};
ChildRun RunExit(const std::function<void()>& body) {
  char out_name[] = "/tmp/cli_exit_out_XXXXXX";
  char err_name[] = "/tmp/cli_exit_err_XXXXXX";
  int out_fd = mkstemp(out_name);
  int err_fd = mkstemp(err_name);
  int status = winsim::testing::RunInChild([&] {
    dup2(out_fd, 1);
    dup2(err_fd, 2);
    // Fully buffered, as when output goes to a file or pipe.
    std::setvbuf(stdout, nullptr, _IOFBF, 1 << 16);
    std::setvbuf(stderr, nullptr, _IOFBF, 1 << 16);
    std::ios::sync_with_stdio(false);
    body();
    return 99;  // Exit never returns
  });
  auto slurp = [](const char* name) {
    std::ifstream in(name);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  };
  ChildRun run{status, slurp(out_name), slurp(err_name)};
  close(out_fd);
  close(err_fd);
  unlink(out_name);
  unlink(err_name);
  return run;
}

TEST(ExitTest, DeliversBufferedOutputAndCodes) {
  struct Case {
    std::optional<core::Error> err;
    int status;
  };
  for (const Case& c : {Case{std::nullopt, 0}, Case{core::Error("plain"), 6},
                        Case{errors::ERR_SUCCESS_WITH_WARNING, 64},
                        Case{errors::ERR_ROOT_PRIV.AsError().Wrap("wrapped"), 9},
                        Case{errors::ERR_UNKNOWN_PARAM, 156}}) {
    ChildRun run = RunExit([&] {
      std::cout << "result line";
      std::printf("|printf");
      std::cerr << "message";
      Exit(c.err);
    });
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.out, "result line|printf");
    EXPECT_EQ(run.err, "message");
  }
}

TEST(ExitTest, DeliversTheLogsLastLine) {
  winsim::testing::TempMachine machine;
  ChildRun run = RunExit([] {
    base::Init("skarrow");
    logging::Errorf("last words %d", 42);
    Exit(errors::ERR_USAGES);
  });
  EXPECT_EQ(run.status, 7);
  std::ifstream in(machine.root() / "C" / "ProgramData" / "Marvalen" / "Logs" / "skarrow.log");
  std::stringstream log;
  log << in.rdbuf();
  EXPECT_NE(log.str().find("last words 42\n"), std::string::npos) << log.str();
}

TEST(ExitTest, EndsWithoutTheCallersCleanUp) {
  ChildRun run = RunExit([] {
    struct Noisy {
      ~Noisy() { std::cout << "clean-up ran"; }
    } noisy;
    Exit(core::Ok());
  });
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "");
}

TEST(IsJoinedTest, ServiceUriDecides) {
  winsim::testing::TempMachine machine;
  EXPECT_FALSE(IsJoined());  // absent
  ASSERT_TRUE(settings::SetSetting("ServiceURI", false, std::string("")).ok());
  EXPECT_FALSE(IsJoined());
  ASSERT_TRUE(settings::SetSetting("ServiceURI", false, std::string("https://t.example")).ok());
  EXPECT_TRUE(IsJoined());
}

TEST(UserIsPrivilegedTest, OnlyAnElevatedAdministrator) {
  winsim::testing::TempMachine machine;
  constexpr uid_t kUid = 4343;
  winsim::accounts::NewUser new_user;
  new_user.name = "opsadmin";
  ASSERT_TRUE(winsim::accounts::CreateUser(new_user).ok());
  ASSERT_TRUE(winsim::accounts::BindUid("opsadmin", kUid).ok());
  auto user = winsim::accounts::FindUser("opsadmin");
  ASSERT_TRUE(user.ok());
  ASSERT_TRUE(winsim::accounts::AddMember("Administrators", user->sid).ok());
  auto elevation = winsim::accounts::ElevationGid();
  ASSERT_TRUE(elevation.ok());

  EXPECT_TRUE(UserIsPrivileged());  // the local system account
  CurrentUserFunc override_func = [] { return core::Result<User>(User{"x", "1"}); };
  EXPECT_FALSE(UserIsPrivileged(&override_func));
  auto check = [] { return UserIsPrivileged() ? 0 : 1; };
  EXPECT_EQ(winsim::testing::RunAsUid(winsim::testing::kNobodyUid, check), 1);
  EXPECT_EQ(winsim::testing::RunAsUid(kUid, check), 1);  // Administrators not in force
  EXPECT_EQ(winsim::testing::RunAsUid(kUid, check, {*elevation}), 0);
}

}  // namespace
}  // namespace cli
