// The session server, the caller's identity and the pipe client, over real pipes and, for
// another account, a child under uid 65534.
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <thread>

#include "core/utf.h"
#include "gtest/gtest.h"
#include "lrpc/client.h"
#include "lrpc/simple.h"
#include "platform/win32.h"
#include "winsim/core/machine.h"
#include "winsim/testing/temp_machine.h"

namespace lrpc {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

std::string B(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) s.push_back(static_cast<char>(b));
  return s;
}

// Raw client: the pipe opened as the system's own client opens it, without the server check.
// Retries while the server has not yet made its next instance, as every pipe client must.
HANDLE RawOpen(const std::string& path) {
  auto wide = core::Utf8ToUtf16(path);
  auto deadline = steady_clock::now() + std::chrono::seconds(2);
  for (;;) {
    HANDLE h = CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION,
                           nullptr);
    if (h != INVALID_HANDLE_VALUE || GetLastError() != ERROR_PIPE_BUSY ||
        steady_clock::now() > deadline) {
      return h;
    }
    std::this_thread::sleep_for(milliseconds(5));
  }
}

std::unique_ptr<pipeio::PipeFile> RawClient(const std::string& path) {
  HANDLE h = RawOpen(path);
  if (h == INVALID_HANDLE_VALUE) return nullptr;
  auto f = pipeio::PipeFile::Wrap(h);
  return f.ok() ? std::move(*f) : nullptr;
}

// Everything the server sends until it closes the connection (or 5 s pass).
std::string ReadToEnd(pipeio::PipeFile& f) {
  (void)f.SetReadDeadline(steady_clock::now() + std::chrono::seconds(5));
  std::string out;
  char buf[4096];
  for (;;) {
    auto n = f.Read(buf, sizeof(buf));
    if (!n.ok()) return out;
    out.append(buf, *n);
  }
}

std::string ReadN(pipeio::PipeFile& f, size_t want) {
  (void)f.SetReadDeadline(steady_clock::now() + std::chrono::seconds(5));
  std::string out;
  char buf[4096];
  while (out.size() < want) {
    auto n = f.Read(buf, std::min(sizeof(buf), want - out.size()));
    if (!n.ok()) break;
    out.append(buf, *n);
  }
  return out;
}

struct Seen {
  std::mutex mu;
  std::string sid = "(none)";
  bool privileged = false;
  int32_t pid = 0;
  int calls = 0;
};

class ServerTest : public ::testing::Test {
 protected:
  void StartServer(const std::string& leaf, AccessControlLevel access = {}) {
    path_ = "\\\\.\\pipe\\" + leaf;
    auto s = NewBasicSessionServer(path_, access, NewSimpleMessageServer);
    ASSERT_TRUE(s.ok()) << s.error().text();
    server_ = std::move(*s);
    auto reply = [this](SessionCtxt& ctx, const ValueList& values) -> std::optional<ValueList> {
      std::lock_guard lock(seen_.mu);
      auto sid = ctx.Get("Sid");
      seen_.sid = sid.has_value() ? std::any_cast<std::string>(sid) : "(absent)";
      seen_.privileged = ctx.IsPrivileged().value_or(false);
      seen_.pid = ctx.GetProcessId().value_or(-1);
      ++seen_.calls;
      (void)values;
      return ValueList{uint32_t{0}, std::string("ab"), Nil{}};
    };
    (void)server_->RegisterMsgsById({{2, {"reply", reply}},
                                     {65535, {"reply", reply}},
                                     {9, {"silent", [](SessionCtxt&, const ValueList&) {
                                            return std::optional<ValueList>();
                                          }}}});
    (void)server_->RegisterMsgByName("Hello", {"reply", reply});
    ASSERT_TRUE(server_->Start().ok());
  }
  void TearDown() override {
    if (server_) {
      (void)server_->Stop();
      (void)server_->Wait();
    }
  }

  winsim::testing::TempMachine machine_;
  std::string path_;
  std::unique_ptr<SessionServer> server_;
  Seen seen_;
};

const std::string kReply = B({3, 0, 0, 0, 0, 4, 0x61, 0x62, 0, 0x0E, 0});

TEST_F(ServerTest, RawClientGetsTheExampleReply) {
  StartServer("example");
  auto c = RawClient(path_);
  ASSERT_TRUE(c);
  ASSERT_TRUE(c->Write(B({3, 2, 0, 0, 0, 0}).data(), 6).ok());
  EXPECT_EQ(ReadN(*c, kReply.size()), kReply);
  // By name, and by the highest id, on the same connection.
  std::string named = B({4}) + "Hello" + B({0, 0});
  ASSERT_TRUE(c->Write(named.data(), named.size()).ok());
  EXPECT_EQ(ReadN(*c, kReply.size()), kReply);
  ASSERT_TRUE(c->Write(B({3, 0xFF, 0xFF, 0, 0, 0}).data(), 6).ok());
  EXPECT_EQ(ReadN(*c, kReply.size()), kReply);
  // A handler without a reply writes nothing, and the next request is served.
  std::string both = B({3, 9, 0, 0, 0, 0, 3, 2, 0, 0, 0, 0});
  ASSERT_TRUE(c->Write(both.data(), both.size()).ok());
  EXPECT_EQ(ReadN(*c, kReply.size()), kReply);

  std::lock_guard lock(seen_.mu);
  EXPECT_EQ(seen_.calls, 4);
  // Root is the local system account.
  EXPECT_EQ(seen_.sid, "S-1-5-18");
  EXPECT_TRUE(seen_.privileged);
  EXPECT_EQ(seen_.pid, static_cast<int32_t>(getpid()));
}

TEST_F(ServerTest, BadRequestsCloseTheConnectionWithoutAReply) {
  StartServer("bad");
  for (const std::string& request : {B({3, 0, 0, 1, 0, 0}),                  // 65536: out of range
                                     B({3, 7, 0, 0, 0, 0}),                  // no handler
                                     B({4, 'h', 'e', 'l', 'l', 'o', 0, 0}),  // names are exact
                                     B({5, 3, 2, 0, 0, 0, 0})}) {            // unknown kind
    auto c = RawClient(path_);
    ASSERT_TRUE(c);
    ASSERT_TRUE(c->Write(request.data(), request.size()).ok());
    EXPECT_EQ(ReadToEnd(*c), "");
  }
  std::lock_guard lock(seen_.mu);
  EXPECT_EQ(seen_.calls, 0);
}

TEST_F(ServerTest, StopEndsIdleConnectionsAndCannotStartAgain) {
  StartServer("stop");
  auto idle = RawClient(path_);
  ASSERT_TRUE(idle);
  auto busy = RawClient(path_);
  ASSERT_TRUE(busy);
  // `busy` has begun a request when the server stops: it is still answered.
  ASSERT_TRUE(busy->Write(B({3, 2, 0}).data(), 3).ok());
  ASSERT_TRUE(idle->Write(B({3, 2, 0, 0, 0, 0}).data(), 6).ok());
  EXPECT_EQ(ReadN(*idle, kReply.size()), kReply);
  std::this_thread::sleep_for(milliseconds(50));  // let `busy`'s first bytes be read
  auto started = steady_clock::now();
  ASSERT_TRUE(server_->Stop().ok());
  ASSERT_TRUE(busy->Write(B({0, 0, 0}).data(), 3).ok());
  auto waited = std::async(std::launch::async, [&] { return server_->Wait(); });
  ASSERT_EQ(waited.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_LT(steady_clock::now() - started, std::chrono::seconds(2));
  EXPECT_EQ(ReadToEnd(*busy), kReply);
  EXPECT_EQ(ReadToEnd(*idle), "");
  auto again = server_->Start();
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().text(), "Listener not ready");
  server_.reset();
}

struct ChildCase {
  const char* sddl;
  bool admitted;
};

class ServerAccessTest : public ServerTest, public ::testing::WithParamInterface<ChildCase> {};

TEST_P(ServerAccessTest, AnotherAccountIsIdentifiedOrRefused) {
  // Forked before the server's threads start, so that none of them holds a lock at the fork.
  winsim::testing::PreforkedChild other_account(winsim::testing::kNobodyUid, [&] {
    HANDLE h = RawOpen("\\\\.\\pipe\\child");
    if (!GetParam().admitted)
      return h == INVALID_HANDLE_VALUE && GetLastError() == ERROR_ACCESS_DENIED ? 0 : 1;
    auto f = pipeio::PipeFile::Wrap(h);
    if (!f.ok()) return 2;
    if (!(*f)->Write(B({3, 2, 0, 0, 0, 0}).data(), 6).ok()) return 3;
    return ReadN(**f, kReply.size()) == kReply ? 0 : 4;
  });
  StartServer("child", WindowsListenPipePermission{GetParam().sddl});
  EXPECT_EQ(other_account.Run(), 0);
  std::lock_guard lock(seen_.mu);
  if (!GetParam().admitted) {
    EXPECT_EQ(seen_.calls, 0);
    return;
  }
  EXPECT_EQ(seen_.calls, 1);
  EXPECT_TRUE(seen_.sid.rfind("S-1-5-21-", 0) == 0) << seen_.sid;
  EXPECT_FALSE(seen_.privileged);
}

INSTANTIATE_TEST_SUITE_P(Descriptors, ServerAccessTest,
                         ::testing::Values(ChildCase{"D:(A;;GRGW;;;SY)", false},
                                           ChildCase{"D:(A;;GRGW;;;WD)", true}));

TEST_F(ServerTest, NameAlreadyServedFailsToStart) {
  StartServer("dup");
  auto second = NewBasicSessionServer(path_, {}, NewSimpleMessageServer);
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error().text(), "Cannot create new message server.");
  auto bad = NewBasicSessionServer("\\\\.\\pipe\\acl", std::string("D:"), NewSimpleMessageServer);
  ASSERT_FALSE(bad.ok());
  auto listener = StartListener("\\\\.\\pipe\\acl", std::string("D:"));
  ASSERT_FALSE(listener.ok());
  EXPECT_EQ(listener.error().text(), "The acl permission data is not windows specific model");
}

TEST_F(ServerTest, DialerReachesTheServiceAndFailsClearlyOtherwise) {
  StartServer("dial");
  auto conn = ConnectToServer(path_);
  ASSERT_TRUE(conn.ok()) << conn.error().text();
  EXPECT_EQ((*conn)->RemoteAddr().String(), path_);
  EXPECT_EQ((*conn)->LocalAddr().Network(), "windows-pipe");
  ASSERT_TRUE((*conn)->Write(B({3, 2, 0, 0, 0, 0}).data(), 6).ok());

  auto missing = pipeclient::DialPipe("\\\\.\\pipe\\nobody");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().text(),
            "open \\\\.\\pipe\\nobody: The system cannot find the file specified.");
}

TEST(DialTest, BusyPipeTimesOutAndImpostorIsRefused) {
  winsim::testing::TempMachine machine;
  const std::string path = "\\\\.\\pipe\\busy";
  auto wide = core::Utf8ToUtf16(path);
  // One instance, taken: every further open is busy.
  HANDLE server = CreateNamedPipeW(wide.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                                   PIPE_TYPE_BYTE, 1, 0, 0, 0, nullptr);
  ASSERT_NE(server, INVALID_HANDLE_VALUE);
  HANDLE taken = RawOpen(path);
  ASSERT_NE(taken, INVALID_HANDLE_VALUE);
  struct Case {
    std::chrono::nanoseconds timeout;
    milliseconds at_least;
  } cases[] = {{std::chrono::nanoseconds(0), milliseconds(0)},
               {milliseconds(200), milliseconds(200)}};
  for (const auto& c : cases) {
    auto start = steady_clock::now();
    auto got = pipeclient::DialPipe(path, c.timeout);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error(), pipeclient::ErrConnectionTimeout);
    EXPECT_EQ(got.error().text(), "connection timeout error");
    EXPECT_GE(steady_clock::now() - start, c.at_least);
    EXPECT_LT(steady_clock::now() - start, c.at_least + milliseconds(1000));
  }
  // An instance that comes free within the deadline is taken.
  std::thread freer([&] {
    std::this_thread::sleep_for(milliseconds(100));
    DisconnectNamedPipe(server);
    OVERLAPPED ov{};
    ConnectNamedPipe(server, &ov);
  });
  auto got = pipeclient::DialPipe(path, std::chrono::seconds(2));
  freer.join();
  EXPECT_TRUE(got.ok()) << got.error().text();
  CloseHandle(taken);
  CloseHandle(server);

  // A pipe made by another account is not the service, whatever its name.
  int ready[2], done[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(done), 0);
  std::thread child([&] {
    winsim::testing::RunAsUid(winsim::testing::kNobodyUid, [&] {
      auto w = core::Utf8ToUtf16("\\\\.\\pipe\\impostor");
      HANDLE h = CreateNamedPipeW(w.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                                  PIPE_TYPE_BYTE, PIPE_UNLIMITED_INSTANCES, 0, 0, 0, nullptr);
      char c = h != INVALID_HANDLE_VALUE ? 'y' : 'n';
      if (write(ready[1], &c, 1) != 1) return 1;
      // Wait for the client, as a server does, so that its open is answered.
      OVERLAPPED ov{};
      ov.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
      DWORD n;
      if (!ConnectNamedPipe(h, &ov) && GetLastError() == ERROR_IO_PENDING) {
        GetOverlappedResultEx(h, &ov, &n, 5000, FALSE);
      }
      if (read(done[0], &c, 1) != 1) return 1;
      return 0;
    });
  });
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  ASSERT_EQ(c, 'y');
  auto impostor = pipeclient::DialPipe("\\\\.\\pipe\\impostor");
  ASSERT_EQ(write(done[1], "x", 1), 1);
  child.join();
  for (int fd : {ready[0], ready[1], done[0], done[1]}) close(fd);
  ASSERT_FALSE(impostor.ok());
  EXPECT_EQ(impostor.error().text(), "open \\\\.\\pipe\\impostor: Access is denied.");
}

// A set-user-id root copy of a program that waits (what `su` is at its password prompt).
std::string SetUidWaiter(const winsim::testing::TempMachine& machine) {
  std::filesystem::path copy = machine.root() / "setuid-sleep";
  std::filesystem::copy_file("/bin/sleep", copy);
  chmod(copy.c_str(), 04755);
  return copy.string();
}

// An impostor of another account (uid 65534) that serves a pipe name itself, on a socket of
// its own as the stand-in's wire expects (a 12-byte open header, one answer byte), and then
// makes its listening process pass for root by /proc: it executes a set-user-id root program,
// or, holding root as its saved uid, becomes root outright. A helper process answers the
// opens and counts the request bytes that reach it on the `reached` pipe.
pid_t StartImpostor(const std::string& leaf, bool by_exec, const std::string& waiter, int ready_fd,
                    int reached_fd) {
  const std::string path = (winsim::PipeDir() / leaf).string();
  pid_t pid = fork();
  if (pid != 0) return pid;
  setpgid(0, 0);  // its helper goes with it
  const uid_t nobody = winsim::testing::kNobodyUid;
  uid_t saved = by_exec ? nobody : 0;
  if (setgroups(0, nullptr) != 0 || setresgid(nobody, nobody, nobody) != 0 ||
      setresuid(nobody, nobody, saved) != 0) {
    _exit(1);
  }
  int listener = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
  if (bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
      chmod(path.c_str(), 0777) != 0 || listen(listener, 8) != 0) {
    _exit(2);
  }
  if (fork() == 0) {
    // The helper: accepts, answers "accepted", reports what the client sends.
    for (;;) {
      int c = accept(listener, nullptr, nullptr);
      if (c < 0) _exit(0);
      char header[12];
      size_t got = 0;
      while (got < sizeof(header)) {
        ssize_t n = read(c, header + got, sizeof(header) - got);
        if (n <= 0) break;
        got += static_cast<size_t>(n);
      }
      char accepted = 0;
      if (got == sizeof(header) && write(c, &accepted, 1) == 1) {
        char buf[256];
        ssize_t n;
        while ((n = read(c, buf, sizeof(buf))) > 0) {
          if (write(reached_fd, buf, static_cast<size_t>(n)) != n) break;
        }
      }
      close(c);
    }
  }
  char c = 'y';
  if (by_exec) {
    if (write(ready_fd, &c, 1) != 1) _exit(3);
    execl(waiter.c_str(), "sleep", "30", static_cast<char*>(nullptr));
    _exit(4);
  }
  if (setresuid(0, 0, 0) != 0 || write(ready_fd, &c, 1) != 1) _exit(5);
  pause();
  _exit(0);
}

// The dialer's local-system check cannot be passed by another account's process, however it
// looks in /proc after it began to listen: the server is the account the kernel recorded for
// the listening socket. Nothing of a request reaches the impostor.
TEST(DialTest, AnImpostorThatBecomesRootAfterListeningIsRefused) {
  winsim::testing::TempMachine machine;
  const std::string waiter = SetUidWaiter(machine);
  for (bool by_exec : {true, false}) {
    SCOPED_TRACE(by_exec ? "executes a set-user-id program" : "becomes root");
    const std::string leaf = by_exec ? "ostrel_exec" : "ostrel_raised";
    int ready[2], reached[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe2(reached, O_NONBLOCK), 0);
    pid_t impostor = StartImpostor(leaf, by_exec, waiter, ready[1], reached[1]);
    close(ready[1]);
    close(reached[1]);
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    if (by_exec) {
      // Until the program runs, /proc still shows the impostor's own uid.
      auto until = steady_clock::now() + std::chrono::seconds(5);
      std::error_code ec;
      while (std::filesystem::read_symlink("/proc/" + std::to_string(impostor) + "/exe", ec) !=
                 waiter &&
             steady_clock::now() < until) {
        std::this_thread::sleep_for(milliseconds(5));
      }
    }
    auto conn = pipeclient::DialPipe("\\\\.\\pipe\\" + leaf);
    if (conn.ok()) (void)(*conn)->Write(B({3, 2, 0, 0, 0, 0}).data(), 6);
    kill(-impostor, SIGKILL);
    waitpid(impostor, nullptr, 0);
    char buf[64];
    ssize_t n = read(reached[0], buf, sizeof(buf));
    close(ready[0]);
    close(reached[0]);
    ASSERT_FALSE(conn.ok());
    EXPECT_EQ(conn.error().text(), "open \\\\.\\pipe\\" + leaf + ": Access is denied.");
    EXPECT_LE(n, 0) << "request bytes reached the impostor";
  }
}

// What a handler learns of its caller's program is what opened the pipe: a client that
// executes another program once connected is still the program it was at accept.
TEST_F(ServerTest, TheCallersProgramIsTheOneThatConnected) {
  path_ = "\\\\.\\pipe\\program";
  std::string program = "(no call)";
  std::mutex mu;
  // Forked before the server's threads start, so that none of them holds a lock at the fork.
  winsim::testing::PreforkedChild other_account(winsim::testing::kNobodyUid, [&] {
    HANDLE h = RawOpen(path_);
    if (h == INVALID_HANDLE_VALUE) return 1;
    auto f = pipeio::PipeFile::Wrap(h);
    if (!f.ok() || !(*f)->Write(B({3, 2, 0, 0, 0, 0}).data(), 6).ok()) return 2;
    // The connection goes on in the program executed next.
    for (int fd = 3; fd < 1024; ++fd) fcntl(fd, F_SETFD, 0);
    execl("/bin/sleep", "sleep", "1", static_cast<char*>(nullptr));
    return 3;
  });
  auto s = NewBasicSessionServer(path_, WindowsListenPipePermission{"D:(A;;GRGW;;;WD)"},
                                 NewSimpleMessageServer);
  ASSERT_TRUE(s.ok()) << s.error().text();
  server_ = std::move(*s);
  (void)server_->RegisterMsgById(
      2, {"program", [&](SessionCtxt& ctx, const ValueList&) -> std::optional<ValueList> {
            // Asked only once the client runs another program.
            auto pid = ctx.GetProcessId();
            std::string exe = "/proc/" + std::to_string(pid.value_or(0)) + "/exe";
            auto until = steady_clock::now() + std::chrono::seconds(5);
            std::error_code ec;
            while (std::filesystem::read_symlink(exe, ec) != "/usr/bin/sleep" &&
                   std::filesystem::read_symlink(exe, ec) != "/bin/sleep" &&
                   steady_clock::now() < until) {
              std::this_thread::sleep_for(milliseconds(5));
            }
            std::lock_guard lock(mu);
            program = ctx.GetProgram().value_or("(error)");
            return ValueList{uint32_t{0}};
          }});
  ASSERT_TRUE(server_->Start().ok());
  EXPECT_EQ(other_account.Run(), 0);
  std::lock_guard lock(mu);
  EXPECT_NE(program.find("lrpc_test"), std::string::npos) << program;
  EXPECT_EQ(program.find("sleep"), std::string::npos) << program;
}

// The service as it runs: a server in a process of its own, as the local system account.
TEST(DialTest, ReachesTheServiceInAnotherProcess) {
  winsim::testing::TempMachine machine;
  const std::string path = "\\\\.\\pipe\\service";
  int in[2], out[2];
  ASSERT_EQ(pipe2(in, O_CLOEXEC), 0);
  ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  std::string bin = LRPC_TEST_SERVER;
  char* argv[] = {bin.data(), const_cast<char*>(path.c_str()), nullptr};
  pid_t pid = -1;
  int spawned = posix_spawn(&pid, bin.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  close(in[0]);
  close(out[1]);
  ASSERT_EQ(spawned, 0);
  auto end_server = [&] {
    close(in[1]);
    int status = -1;
    waitpid(pid, &status, 0);
    close(out[0]);
    return status;
  };
  char ready[6] = {};
  pollfd pfd{out[0], POLLIN, 0};
  if (poll(&pfd, 1, 5000) != 1 || read(out[0], ready, sizeof(ready)) != 6) {
    end_server();
    FAIL() << "the server did not start";
  }

  auto conn = pipeclient::DialPipe(path);
  std::string answer;
  if (conn.ok()) {
    (void)(*conn)->SetReadDeadline(steady_clock::now() + std::chrono::seconds(5));
    if ((*conn)->Write(B({3, 2, 0, 0, 0, 0}).data(), 6).ok()) {
      char buf[16];
      while (answer.size() < 6) {
        auto n = (*conn)->Read(buf, 6 - answer.size());
        if (!n.ok()) break;
        answer.append(buf, *n);
      }
    }
    (void)(*conn)->Close();
  }
  int status = end_server();
  ASSERT_TRUE(conn.ok()) << conn.error().text();
  uint32_t server_pid = static_cast<uint32_t>(pid);
  std::string pid_bytes(reinterpret_cast<const char*>(&server_pid), 4);
  EXPECT_EQ(answer, B({3}) + pid_bytes + B({0}));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// A MessageClient whose write fails: DoRequest must not read.
class FailingClient : public MessageClient {
 public:
  core::Status Close() override { return core::Ok(); }
  core::Status Connect() override { return core::Ok(); }
  bool IsNamedMessagesSupported() const override { return false; }
  core::Result<ValueList> ReadResponse() override {
    ++reads;
    return ValueList{};
  }
  core::Status WriteRequest(const Value&, const ValueList&) override {
    return write_ok ? core::Status() : core::Status(core::Error("write failed"));
  }
  bool write_ok = false;
  int reads = 0;
};

TEST(DoRequestTest, ReadsOnlyAfterASuccessfulWrite) {
  FailingClient client;
  auto got = DoRequest(client, uint32_t{1}, {});
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().text(), "write failed");
  EXPECT_EQ(client.reads, 0);
  client.write_ok = true;
  EXPECT_TRUE(DoRequest(client, uint32_t{1}, {}).ok());
  EXPECT_EQ(client.reads, 1);
}

}  // namespace
}  // namespace lrpc
