// A logon across processes: the handler in logon_handler_server, the cloud in the cloudsim
// program, and this test writing the tile's bytes on the pipe.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "agent/logonpipe/pipe_stream.h"
#include "agent/logonpipe/testing/replies.h"
#include "agent/logonpipe/wire.h"
#include "core/utf.h"
#include "platform/win32.h"
#include "settings/store.h"
#include "winsim/eventlog/eventlog.h"
#include "winsim/testing/temp_machine.h"

extern char** environ;

namespace agent {
namespace {

using Json = nlohmann::json;
using namespace std::chrono_literals;

const std::string kBin = std::string(OSTREL_BINARY_DIR) + "/bin/";
const std::string kPipe = LogonPipePath("ostrel_e2e");

// A program in a process of its own with its standard input and output on pipes; killed at
// the end unless it ended first.
class Child {
 public:
  Child(const std::string& program, std::vector<std::string> args) {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, in[1]);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) {
      pid_ = 0;
    }
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    in_ = in[1];
    out_ = fdopen(out[0], "r");
  }
  ~Child() {
    CloseInput();
    if (pid_ > 0 && kill(pid_, SIGKILL) == 0) waitpid(pid_, nullptr, 0);
    if (out_ != nullptr) fclose(out_);
  }
  // One line of its output, without the line end ("" at its end).
  std::string Line() {
    char line[512] = {0};
    if (out_ == nullptr || fgets(line, sizeof line, out_) == nullptr) return "";
    std::string s(line);
    while (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
  }
  void Write(const std::string& text) {
    if (in_ >= 0) (void)!write(in_, text.data(), text.size());
  }
  void CloseInput() {
    if (in_ >= 0) close(in_);
    in_ = -1;
  }
  // Its exit status once it ends (after `signal` when given).
  int Wait(int signal = 0) {
    if (pid_ <= 0) return -1;
    if (signal != 0) kill(pid_, signal);
    int st = 0;
    waitpid(pid_, &st, 0);
    pid_ = 0;
    return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  }

 private:
  pid_t pid_ = 0;
  int in_ = -1;
  FILE* out_ = nullptr;
};

Json Mechanism(const char* name, const char* type, const char* answer, int polls) {
  return {{"name", name},        {"prompt_select", name}, {"prompt_chosen", name},
          {"answer_type", type}, {"answer", answer},      {"pending_polls", polls}};
}

class EndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("logon-e2e-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir_);
    Json fixture = {
        {"ca_pem_out", (dir_ / "ca.pem").string()},
        {"apps",
         {{{"app_id", "agent-app"}, {"client_id", "e2e-pc$@tenant"}, {"client_secret", "sec"}}}},
        {"mfa_users",
         {{{"name", "alice@example.com"},
           {"display_name", "Alice Liddell"},
           {"user_id", "u-alice"},
           {"challenges",
            {{Mechanism("UP", "Text", "canary-up-8", 0)}, {Mechanism("PF", "StartOob", "", 2)}}}}}},
        {"directory",
         {{"users",
           {{{"system_name", "alice@example.com"},
             {"internal_name", "u-alice"},
             {"display_name", "Alice Liddell"}}}}}},
        {"agent",
         {{"users",
           {{{"name", "alice@example.com"},
             {"guid", "u-alice"},
             {"systems", {"alice@example.com"}},
             {"local_groups", {{"res-1", {"Backup Operators"}}}}}}}}}};
    std::ofstream(dir_ / "tenant.json") << fixture.dump();
    cloud_ = std::make_unique<Child>(kBin + "cloudsim",
                                     std::vector<std::string>{(dir_ / "tenant.json").string()});
    url_ = cloud_->Line();
    ASSERT_EQ(url_.rfind("https://127.0.0.1:", 0), 0u) << url_;
    winsim::InitOptions options;
    options.trust.push_back(dir_ / "ca.pem");
    machine_ = std::make_unique<winsim::testing::TempMachine>(options);
    for (auto st : {settings::SetSetting("ServiceURI", false, url_),
                    settings::SetSetting("OauthAppID", false, std::string("agent-app")),
                    settings::SetSetting("OauthClientID", false, std::string("e2e-pc$@tenant")),
                    settings::SetSetting("OauthSecret", true, std::string("sec")),
                    settings::SetSetting("ResourceID", false, std::string("res-1"))}) {
      ASSERT_TRUE(st.ok()) << st.error().text();
    }
    ASSERT_EQ(system(("'" + kBin + "winsim' user group add 'Backup Operators' >/dev/null").c_str()),
              0);
    server_ =
        std::make_unique<Child>(kBin + "logon_handler_server", std::vector<std::string>{kPipe});
    ASSERT_EQ(server_->Line(), "ready");
  }
  void TearDown() override {
    if (server_) {
      server_->CloseInput();
      EXPECT_EQ(server_->Wait(), 0);
    }
    if (cloud_) {
      EXPECT_EQ(cloud_->Wait(SIGTERM), 0);
    }
    server_.reset();
    cloud_.reset();
    machine_.reset();
    std::filesystem::remove_all(dir_);
  }

  // The tile's connection.
  std::unique_ptr<PipeStream> Connect() {
    auto name = core::Utf8ToUtf16Z(kPipe);
    HANDLE h = CreateFileW(name->c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_FLAG_OVERLAPPED, nullptr);
    EXPECT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
    auto stream = PipeStream::Wrap(h, "tile");
    EXPECT_TRUE(stream.ok());
    return stream.ok() ? std::move(*stream) : nullptr;
  }
  // Sends `request` and reads one whole reply, within a deadline.
  testing::Reply Exchange(PipeStream& stream, const std::string& request) {
    EXPECT_TRUE(stream.Write(request.data(), request.size()).ok());
    std::string bytes;
    auto deadline = Clock::now() + 10s;
    stream.SetReadDeadline(deadline);
    while (Clock::now() < deadline) {
      char buffer[4096];
      auto n = stream.Read(buffer, sizeof buffer);
      if (!n.ok()) break;
      bytes.append(buffer, *n);
      auto replies = testing::ParseReplies(bytes);
      if (replies.ok() && replies->size() == 1) return (*replies)[0];
    }
    ADD_FAILURE() << "no whole reply";
    return {};
  }
  // One logon of alice: the password, then the push mechanism started and polled.
  testing::Reply LogOnAlice() {
    auto stream = Connect();
    if (!stream) return {};
    testing::Reply r = Exchange(*stream, EncodeInitAuthRequest("alice@example.com"));
    const std::string session = r.session_id;
    EXPECT_EQ(r.challenges.size(), 2u);
    r = Exchange(*stream, EncodeChallengeResponseRequest(0, session, "mech-0-0", "canary-up-8"));
    EXPECT_EQ(r.summary, "StartNextChallenge");
    r = Exchange(*stream, EncodeChallengeResponseRequest(1, session, "mech-1-0", ""));
    EXPECT_EQ(r.summary, "OobPending");
    for (int poll = 0; poll < 5 && r.summary == "OobPending"; ++poll) {
      r = Exchange(*stream, EncodeChallengeResponseRequest(2, session, "mech-1-0", ""));
    }
    EXPECT_TRUE(r.login()) << r.summary << " " << r.message;
    return r;
  }
  // `winsim` with `input` on its standard input; its exit status and output.
  std::pair<int, std::string> Winsim(const std::vector<std::string>& args,
                                     const std::string& input = "") {
    Child winsim(kBin + "winsim", args);
    winsim.Write(input);
    winsim.CloseInput();
    std::string out, line;
    while (!(line = winsim.Line()).empty()) out += line + "\n";
    return {winsim.Wait(), out};
  }

  std::filesystem::path dir_;
  std::unique_ptr<Child> cloud_;
  std::string url_;
  std::unique_ptr<winsim::testing::TempMachine> machine_;
  std::unique_ptr<Child> server_;
};

TEST_F(EndToEndTest, ACloudUserLogsOnTwiceThroughALocalAccount) {
  testing::Reply first = LogOnAlice();
  ASSERT_TRUE(first.login());
  EXPECT_EQ(first.display_name, "Alice Liddell");
  EXPECT_EQ(first.user, "alice");
  ASSERT_EQ(first.password.size(), 32u);

  auto [shown_status, shown] = Winsim({"user", "show", "alice"});
  EXPECT_EQ(shown_status, 0);
  EXPECT_NE(shown.find("Full Name                    Alice Liddell\n"), std::string::npos) << shown;
  EXPECT_NE(shown.find("User may change password     No\n"), std::string::npos) << shown;
  for (const char* group : {"*Backup Operators", "*Users", "*Remote Desktop Users"}) {
    EXPECT_NE(shown.find(group), std::string::npos) << group << "\n" << shown;
  }
  EXPECT_EQ(Winsim({"user", "check", "alice"}, first.password + "\n").first, 0);

  auto events = winsim::ReadEventLog("Application");
  ASSERT_TRUE(events.ok());
  ASSERT_EQ(events->size(), 1u);
  EXPECT_EQ((*events)[0].event_id, 3u);
  EXPECT_EQ((*events)[0].strings.at(0), "User alice@example.com successfully logged on.");

  // The next logon hands out a new password; the old one stops working.
  testing::Reply second = LogOnAlice();
  ASSERT_TRUE(second.login());
  EXPECT_EQ(second.user, "alice");
  EXPECT_NE(second.password, first.password);
  EXPECT_EQ(Winsim({"user", "check", "alice"}, second.password + "\n").first, 0);
  EXPECT_EQ(Winsim({"user", "check", "alice"}, first.password + "\n").first, 1);
}

// The demo's programs: settings_put stores an offline password, logon_pipe_client answers the
// challenge it brings with the session id of the reply ("@s").
TEST(TestProgramsTest, AnOfflinePasswordLogonThroughThePrograms) {
  winsim::testing::TempMachine machine;
  auto run = [](const std::string& program, std::vector<std::string> args,
                const std::string& input = "") {
    Child child(kBin + program, std::move(args));
    child.Write(input);
    child.CloseInput();
    std::string out, line;
    while (!(line = child.Line()).empty()) out += line + "\n";
    return std::make_pair(child.Wait(), out);
  };
  // Nothing listens at the service address: the handler works offline.
  ASSERT_EQ(run("settings_put", {"ServiceURI", "\"https://127.0.0.1:1/\""}).first, 0);
  ASSERT_EQ(run("settings_put", {"--offline-password", "Carol"}, "pw-carol\n").first, 0);
  EXPECT_EQ(run("settings_put", {"Name", "not json"}).first, 1);
  EXPECT_EQ(run("settings_put", {}).first, 2);
  Child server(kBin + "logon_handler_server", {kPipe});
  ASSERT_EQ(server.Line(), "ready");
  // A generous wait: the logon creates the account, whose password hash takes its time.
  auto [status, out] = run("logon_pipe_client",
                           {"--pipe", kPipe, "--wait", "30", "init", "carol", "answer", "0", "@s",
                            "OfflinePassword", "wrong", "answer", "0", "@s", "@m0.0", "pw-carol"});
  EXPECT_EQ(status, 0);
  EXPECT_NE(out.find("challenge.0.0.MechanismId=OfflinePassword\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Message=Authentication (login or challenge) has failed."), std::string::npos)
      << out;
  EXPECT_NE(out.find("Summary=LoginSuccess\nDisplayName=carol\nUser=carol\nPassword="),
            std::string::npos)
      << out;
  // Nothing was asked, so nothing comes: the read waits its second and says so.
  EXPECT_EQ(run("logon_pipe_client", {"--pipe", kPipe, "--wait", "1", "read"}),
            std::make_pair(0, std::string("no reply\n")));
  EXPECT_EQ(run("logon_pipe_client", {"--pipe", kPipe, "answer", "x", "s", "m", "a"}).first, 2);
  server.CloseInput();
  EXPECT_EQ(server.Wait(), 0);
}

}  // namespace
}  // namespace agent
