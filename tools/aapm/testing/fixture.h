// Test fixture of the account-password tools: each tool as a separate process (its standard
// input from a pipe, or a pseudo-terminal as its console), and the world it meets: an enrolled
// machine with the feature on, the stand-in cloud with its vault, and the service end of the
// password-management pipe in a process of its own.
//
//   aapm::tools::testing::AapmWorld world;            // machine, cloud, vault, settings
//   world.AddAccount("acct-sa", "sa", "Old-pw1");      // this computer's account "sa"
//   ASSERT_TRUE(world.StartServer());
//   auto r = aapm::tools::testing::RunTool("dorrimay", {"-s", "sa"});
//   EXPECT_EQ(r.out, "Old-pw1\n");
//
// A test target that uses it names the tools it runs and aapm_test_server among its
// dependencies (inside `if(TARGET ...)`, for the fuzz build).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/aapm/server/testing/server_process.h"
#include "cloudsim/fixture/fixture.h"
#include "cloudsim/vault.h"
#include "winsim/testing/temp_machine.h"

namespace aapm::tools::testing {

using winsim::testing::kNobodyUid;
using winsim::testing::ProgramResult;

// Where the build puts a program.
std::string ProgramPath(const std::string& program);

struct RunOptions {
  uid_t uid = 0;
  // Written to its standard input through a pipe, which is then closed; none: /dev/null.
  std::optional<std::string> input = std::nullopt;
  // The supplementary groups of a tool run as another uid (an elevated administrator's
  // elevation group, say); none by default.
  std::vector<gid_t> groups = {};
};

// Runs a tool as a separate process (spawned, never forked bare) and collects its exit status
// and both outputs.
ProgramResult RunTool(const std::string& tool, const std::vector<std::string>& args,
                      const RunOptions& options = {});

// One run of a tool and what it must give: its exit status and both outputs, whole.
struct ToolCase {
  std::vector<std::string> args;
  int status = 0;
  std::string out;
  std::string err;
  RunOptions options = {};
};
void RunCases(const std::string& tool, const std::vector<ToolCase>& cases);

// A tool whose console (standard input and output) is a pseudo-terminal; standard error is
// collected apart. The terminal does not echo what is typed and passes output bytes unchanged,
// so the output read back is exactly what the tool wrote.
class TerminalRun {
 public:
  static std::unique_ptr<TerminalRun> Start(const std::string& tool,
                                            const std::vector<std::string>& args);
  ~TerminalRun();
  TerminalRun(const TerminalRun&) = delete;
  TerminalRun& operator=(const TerminalRun&) = delete;

  // Waits until the tool has switched its console to raw input, as its masked entry does.
  bool WaitForRawInput(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Types `keys` at the terminal ("\x03" is Ctrl-C, "\x04" at a line's start ends the input of
  // a line-mode console).
  void Type(std::string_view keys);
  // Waits for the tool's end; `out` is everything it wrote to the terminal.
  ProgramResult Finish(std::chrono::milliseconds timeout = std::chrono::seconds(20));

 private:
  TerminalRun() = default;
  void Drain(int timeout_ms);

  pid_t pid_ = -1;
  int leader_ = -1, follower_ = -1;
  std::string err_name_;
  int err_fd_ = -1;
  std::string output_;
};

// This computer's resource id, as the settings name it.
inline constexpr char kResourceId[] = "res-this";

struct WorldOptions {
  bool enrolled = true;
  bool feature = true;    // "FeatureAAPMEnabled" true
  std::string log_level;  // "LogLevel"; empty: not set
};

class AapmWorld {
 public:
  explicit AapmWorld(const WorldOptions& options = {});
  ~AapmWorld();

  // An account of this computer's resource (or of `column` = `target_id`).
  void AddAccount(const std::string& id, const std::string& user, const std::string& password,
                  const std::string& column = "Host", const std::string& target_id = kResourceId);
  // The service end of the pipe, as a process of its own; false (with the test failed) when
  // it cannot be started.
  bool StartServer();
  // Its exit status (0 after a clean stop).
  int StopServer();

  // Every log line the tools and the service wrote on this machine, file by file.
  std::string AllLogs() const;
  // One log file of the machine's per-computer log folder ("dorrimay.log", "ostrel.log").
  std::string Log(const std::string& file) const;
  // The files under the machine's root that hold `text` (paths relative to the root).
  std::vector<std::string> FilesHolding(const std::string& text) const;

  cloudsim::testing::CloudFixture cloud;
  cloudsim::VaultService vault{*cloud.tenant};
  std::unique_ptr<aapm::server::testing::ServerProcess> server;
};

}  // namespace aapm::tools::testing
