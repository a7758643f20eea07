#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/utf.h"
#include "gtest/gtest.h"
#include "winsim/core/kernel.h"
#include "winsim/core/machine.h"
#include "winsim/pipes/api.h"
#include "winsim/process/api.h"
#include "winsim/security/api.h"
#include "winsim/security/descriptor.h"
#include "winsim/security/security.h"
#include "winsim/testing/temp_machine.h"

namespace winsim {
namespace {

using testing::RunAsUid;
using testing::TempMachine;

constexpr DWORD kClientFlags =
    FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION;

std::u16string PipeName(const std::string& leaf) {
  return core::Utf8ToUtf16("\\\\.\\pipe\\" + leaf);
}

// A descriptor as a caller hands it to CreateNamedPipeW.
struct Descriptor {
  explicit Descriptor(const std::string& sddl) {
    auto sd = ParseSddl(sddl);
    EXPECT_TRUE(sd.ok()) << sddl;
    bytes = ToSelfRelative(*sd);
    attributes = {sizeof(SECURITY_ATTRIBUTES), bytes.data(), FALSE};
  }
  std::vector<uint8_t> bytes;
  SECURITY_ATTRIBUTES attributes;
};

struct Handle {
  explicit Handle(HANDLE h = INVALID_HANDLE_VALUE) : h(h) {}
  ~Handle() {
    if (valid()) CloseHandle(h);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  bool valid() const { return h != INVALID_HANDLE_VALUE && h != nullptr; }
  void reset() {
    if (valid()) CloseHandle(h);
    h = INVALID_HANDLE_VALUE;
  }
  HANDLE h;
};

struct Overlapped {
  Overlapped() {
    std::memset(&ov, 0, sizeof(ov));
    event.h = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ov.hEvent = event.h;
  }
  Handle event;
  OVERLAPPED ov;
};

// Waits for one byte on `fd`, at most 10 s: the forked child's word that it runs. Until then the
// forking test keeps its other threads from the allocator, whose locks (the sanitizer's, taken by
// nothing around fork) a thread of the parent could hold at the fork, the child waiting on them.
bool ChildStarted(int fd) {
  pollfd p{fd, POLLIN, 0};
  char c;
  return poll(&p, 1, 10000) == 1 && read(fd, &c, 1) == 1;
}

HANDLE MakeServer(const std::u16string& name, DWORD max_instances = PIPE_UNLIMITED_INSTANCES,
                  SECURITY_ATTRIBUTES* sa = nullptr, DWORD extra = 0) {
  return CreateNamedPipeW(
      name.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | extra,
      PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, max_instances,
      0, 0, 0, sa);
}

HANDLE OpenClient(const std::u16string& name, DWORD flags = kClientFlags) {
  return CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, flags,
                     nullptr);
}

// Writes all of `data` and waits for it.
bool WriteAll(HANDLE h, const std::string& data) {
  Overlapped o;
  DWORD n = 0;
  if (!WriteFile(h, data.data(), static_cast<DWORD>(data.size()), nullptr, &o.ov) &&
      GetLastError() != ERROR_IO_PENDING) {
    return false;
  }
  return GetOverlappedResult(h, &o.ov, &n, TRUE) && n == data.size();
}

// Reads until `size` bytes came or the pipe failed.
std::string ReadSome(HANDLE h, size_t size) {
  std::string out;
  while (out.size() < size) {
    Overlapped o;
    char buf[65536];
    DWORD n = 0;
    DWORD want = static_cast<DWORD>(std::min(sizeof(buf), size - out.size()));
    if (!ReadFile(h, buf, want, nullptr, &o.ov) && GetLastError() != ERROR_IO_PENDING) break;
    if (!GetOverlappedResult(h, &o.ov, &n, TRUE)) break;
    out.append(buf, n);
  }
  return out;
}

class PipesTest : public ::testing::Test {
 protected:
  TempMachine machine_;
};

TEST_F(PipesTest, ConnectsAndCarriesBytesBothWays) {
  auto name = PipeName("echo");
  Handle server(MakeServer(name));
  ASSERT_TRUE(server.valid()) << GetLastError();
  Overlapped connect;
  ASSERT_FALSE(ConnectNamedPipe(server.h, &connect.ov));
  ASSERT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_PENDING));
  EXPECT_EQ(WaitForSingleObject(connect.event.h, 0), static_cast<DWORD>(WAIT_TIMEOUT));

  Handle client(OpenClient(name));
  ASSERT_TRUE(client.valid()) << GetLastError();
  ASSERT_EQ(WaitForSingleObject(connect.event.h, 5000), WAIT_OBJECT_0);
  DWORD n = 0;
  EXPECT_TRUE(GetOverlappedResult(server.h, &connect.ov, &n, FALSE));

  // A read issued before the data arrives completes through its event.
  Overlapped read;
  char buf[16] = {};
  ASSERT_FALSE(ReadFile(server.h, buf, sizeof(buf), nullptr, &read.ov));
  ASSERT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_PENDING));
  ASSERT_TRUE(WriteAll(client.h, "hello"));
  ASSERT_EQ(WaitForSingleObject(read.event.h, 5000), WAIT_OBJECT_0);
  ASSERT_TRUE(GetOverlappedResult(server.h, &read.ov, &n, FALSE));
  EXPECT_EQ(std::string(buf, n), "hello");

  ASSERT_TRUE(WriteAll(server.h, "world!"));
  EXPECT_EQ(ReadSome(client.h, 6), "world!");

  DWORD flags = 0, max = 0;
  ASSERT_TRUE(GetNamedPipeInfo(server.h, &flags, nullptr, nullptr, &max));
  EXPECT_EQ(flags, PIPE_TYPE_BYTE | PIPE_SERVER_END);
  EXPECT_EQ(max, PIPE_UNLIMITED_INSTANCES);
  ASSERT_TRUE(GetNamedPipeInfo(client.h, &flags, nullptr, nullptr, nullptr));
  EXPECT_EQ(flags, PIPE_TYPE_BYTE | PIPE_CLIENT_END);

  ULONG pid = 0;
  ASSERT_TRUE(GetNamedPipeClientProcessId(server.h, &pid));
  EXPECT_EQ(pid, static_cast<ULONG>(getpid()));
  ASSERT_TRUE(GetNamedPipeServerProcessId(client.h, &pid));
  EXPECT_EQ(pid, static_cast<ULONG>(getpid()));
}

TEST_F(PipesTest, ClientBeforeConnectNamedPipeIsAlreadyConnected) {
  auto name = PipeName("early");
  Handle server(MakeServer(name));
  Handle client(OpenClient(name));
  ASSERT_TRUE(client.valid()) << GetLastError();
  Overlapped connect;
  EXPECT_FALSE(ConnectNamedPipe(server.h, &connect.ov));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PIPE_CONNECTED));
  ASSERT_TRUE(WriteAll(client.h, "x"));
  EXPECT_EQ(ReadSome(server.h, 1), "x");
}

TEST_F(PipesTest, OpenFailuresCarryWindowsCodes) {
  auto name = PipeName("one");
  Handle server(MakeServer(name, 1));
  ASSERT_TRUE(server.valid());
  Handle first(OpenClient(name));
  ASSERT_TRUE(first.valid());
  struct Case {
    const char* what;
    std::u16string name;
    DWORD code;
  } cases[] = {
      {"nobody serves it", PipeName("missing"), ERROR_FILE_NOT_FOUND},
      {"its one instance is taken", name, ERROR_PIPE_BUSY},
      {"a nested name", PipeName("a\\b"), ERROR_INVALID_NAME},
      {"no pipe name", u"\\\\.\\pipe\\", ERROR_INVALID_NAME},
  };
  for (const auto& c : cases) {
    SetLastError(0);
    EXPECT_EQ(OpenClient(c.name), INVALID_HANDLE_VALUE) << c.what;
    EXPECT_EQ(GetLastError(), c.code) << c.what;
  }
  // A second instance beyond the maximum, and a first instance of a name that exists.
  EXPECT_EQ(MakeServer(name, 1), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PIPE_BUSY));
  EXPECT_EQ(MakeServer(name, 1, nullptr, FILE_FLAG_FIRST_PIPE_INSTANCE), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
}

TEST_F(PipesTest, InstanceFreedByDisconnectTakesTheNextClient) {
  auto name = PipeName("reuse");
  Handle server(MakeServer(name, 1));
  Handle first(OpenClient(name));
  ASSERT_TRUE(first.valid());
  ASSERT_TRUE(DisconnectNamedPipe(server.h));
  // The disconnected client sees the end of the pipe.
  char c;
  Overlapped read;
  DWORD n;
  if (!ReadFile(first.h, &c, 1, nullptr, &read.ov)) {
    ASSERT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BROKEN_PIPE));
  } else {
    FAIL() << "read after disconnect succeeded";
  }
  // Not listening until ConnectNamedPipe again.
  EXPECT_EQ(OpenClient(name), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PIPE_BUSY));
  Overlapped connect;
  ASSERT_FALSE(ConnectNamedPipe(server.h, &connect.ov));
  ASSERT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_PENDING));
  Handle second(OpenClient(name));
  ASSERT_TRUE(second.valid()) << GetLastError();
  EXPECT_TRUE(GetOverlappedResult(server.h, &connect.ov, &n, TRUE));
}

TEST_F(PipesTest, CancelAbortsAPendingRead) {
  auto name = PipeName("cancel");
  Handle server(MakeServer(name));
  Handle client(OpenClient(name));
  Overlapped read;
  char buf[4];
  DWORD n = 7;
  ASSERT_FALSE(ReadFile(server.h, buf, sizeof(buf), nullptr, &read.ov));
  ASSERT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_PENDING));
  EXPECT_FALSE(GetOverlappedResult(server.h, &read.ov, &n, FALSE));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_INCOMPLETE));
  EXPECT_FALSE(GetOverlappedResultEx(server.h, &read.ov, &n, 20, FALSE));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(WAIT_TIMEOUT));
  ASSERT_TRUE(CancelIoEx(server.h, &read.ov));
  EXPECT_FALSE(GetOverlappedResult(server.h, &read.ov, &n, TRUE));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_OPERATION_ABORTED));
  EXPECT_EQ(WaitForSingleObject(read.event.h, 0), WAIT_OBJECT_0);
  EXPECT_FALSE(CancelIoEx(server.h, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_FOUND));
  // The pipe still works after the cancel.
  ASSERT_TRUE(WriteAll(client.h, "ok"));
  EXPECT_EQ(ReadSome(server.h, 2), "ok");
}

// A waiter performs the operation it waits for itself; what it leaves pending goes on without
// it, and another object it waits for still ends its wait.
TEST_F(PipesTest, PendingReadCompletesWithOrWithoutAWaiter) {
  auto name = PipeName("waiters");
  Handle server(MakeServer(name));
  Handle client(OpenClient(name));
  ASSERT_TRUE(client.valid()) << GetLastError();
  Overlapped read;
  char buf[8] = {};
  DWORD n = 0;

  // Interrupted by another object while it polls the read's socket.
  ASSERT_FALSE(ReadFile(server.h, buf, sizeof(buf), nullptr, &read.ov));
  ASSERT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_PENDING));
  Handle stop(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  DWORD woke = WAIT_FAILED;
  std::thread waiter([&] {
    HANDLE waits[] = {read.event.h, stop.h};
    woke = WaitForMultipleObjects(2, waits, FALSE, 5000);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(SetEvent(stop.h));
  waiter.join();
  EXPECT_EQ(woke, WAIT_OBJECT_0 + 1);
  EXPECT_FALSE(HasOverlappedIoCompleted(&read.ov));

  // Left pending by a wait that timed out, it completes with nobody waiting.
  EXPECT_EQ(WaitForSingleObject(read.event.h, 10), static_cast<DWORD>(WAIT_TIMEOUT));
  ASSERT_TRUE(WriteAll(client.h, "late"));
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!HasOverlappedIoCompleted(&read.ov) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
  ASSERT_TRUE(HasOverlappedIoCompleted(&read.ov));
  ASSERT_TRUE(GetOverlappedResult(server.h, &read.ov, &n, FALSE));
  EXPECT_EQ(std::string(buf, n), "late");

  // Two threads waiting for one read both see it complete.
  ASSERT_FALSE(ReadFile(server.h, buf, sizeof(buf), nullptr, &read.ov));
  ASSERT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_PENDING));
  DWORD first = WAIT_FAILED, second = WAIT_FAILED;
  std::thread a([&] { first = WaitForSingleObject(read.event.h, 5000); });
  std::thread b([&] {
    DWORD got = 0;
    second = GetOverlappedResultEx(server.h, &read.ov, &got, 5000, FALSE) ? got : WAIT_FAILED;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(WriteAll(client.h, "both"));
  a.join();
  b.join();
  EXPECT_EQ(first, WAIT_OBJECT_0);
  EXPECT_EQ(second, 4u);
  EXPECT_EQ(std::string(buf, 4), "both");
}

TEST_F(PipesTest, PeerThatGoesAwayEndsThePipeWithoutASignal) {
  auto name = PipeName("gone");
  Handle server(MakeServer(name));
  Handle client(OpenClient(name));
  Overlapped read;
  char buf[4];
  DWORD n;
  ASSERT_FALSE(ReadFile(server.h, buf, sizeof(buf), nullptr, &read.ov));
  client.reset();
  EXPECT_FALSE(GetOverlappedResult(server.h, &read.ov, &n, TRUE));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BROKEN_PIPE));
  // Writing to a pipe whose reader left fails (and does not kill the process).
  Overlapped write;
  EXPECT_FALSE(WriteFile(server.h, "abc", 3, nullptr, &write.ov));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_DATA));
}

TEST_F(PipesTest, LargeWriteCompletesAsTheReaderDrains) {
  auto name = PipeName("large");
  Handle server(MakeServer(name));
  Handle client(OpenClient(name));
  std::string data(4 << 20, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 31);
  Overlapped write;
  BOOL done = WriteFile(server.h, data.data(), static_cast<DWORD>(data.size()), nullptr, &write.ov);
  ASSERT_TRUE(done || GetLastError() == ERROR_IO_PENDING);
  std::string got = ReadSome(client.h, data.size());
  DWORD n = 0;
  ASSERT_TRUE(GetOverlappedResult(server.h, &write.ov, &n, TRUE));
  EXPECT_EQ(n, data.size());
  EXPECT_TRUE(got == data);
}

TEST_F(PipesTest, LastInstanceTakesTheNameAway) {
  auto name = PipeName("bye");
  Handle server(MakeServer(name));
  auto path = MapWindowsPath("\\\\.\\pipe\\bye");
  EXPECT_TRUE(std::filesystem::exists(path));
  EXPECT_TRUE(WaitNamedPipeW(name.c_str(), 0));
  server.reset();
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_EQ(OpenClient(name), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_FALSE(WaitNamedPipeW(name.c_str(), 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST_F(PipesTest, StaleSocketOfADeadServerIsReplaced) {
  auto path = MapWindowsPath("\\\\.\\pipe\\stale").string();
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, path.c_str());
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
  close(fd);  // bound, never listening: what a crashed server leaves
  Handle server(MakeServer(PipeName("stale"), PIPE_UNLIMITED_INSTANCES, nullptr,
                           FILE_FLAG_FIRST_PIPE_INSTANCE));
  ASSERT_TRUE(server.valid()) << GetLastError();
  Handle client(OpenClient(PipeName("stale")));
  EXPECT_TRUE(client.valid());
}

TEST_F(PipesTest, ImpersonationNeedsQualityOfServiceOrData) {
  auto name = PipeName("imp");
  Handle server(MakeServer(name));
  Handle client(OpenClient(name, FILE_FLAG_OVERLAPPED));
  EXPECT_FALSE(ImpersonateNamedPipeClient(server.h));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CANNOT_IMPERSONATE));
  ASSERT_TRUE(WriteAll(client.h, "x"));
  EXPECT_EQ(ReadSome(server.h, 1), "x");
  ASSERT_TRUE(ImpersonateNamedPipeClient(server.h)) << GetLastError();
  RevertThreadImpersonation();
}

// Another account: a child under uid 65534 opens the pipe.
struct AccessCase {
  const char* sddl;
  bool child_may_open;
};

class PipeAccessTest : public PipesTest, public ::testing::WithParamInterface<AccessCase> {};

TEST_P(PipeAccessTest, DescriptorDecidesWhoMayOpen) {
  auto name = PipeName("guarded");
  Descriptor sd(GetParam().sddl);
  Handle server(MakeServer(name, PIPE_UNLIMITED_INSTANCES, &sd.attributes));
  ASSERT_TRUE(server.valid()) << GetLastError();
  Overlapped connect;
  ConnectNamedPipe(server.h, &connect.ov);

  struct stat st {};
  ASSERT_EQ(stat(MapWindowsPath("\\\\.\\pipe\\guarded").c_str(), &st), 0);
  // The kernel refuses what the descriptor refuses: no write bit for others.
  EXPECT_EQ((st.st_mode & 0002) != 0, GetParam().child_may_open);

  int status = -1, started[2];
  ASSERT_EQ(pipe(started), 0);
  std::thread child([&] {
    status = RunAsUid(testing::kNobodyUid, [&] {
      if (write(started[1], "s", 1) != 1) return 4;
      Handle client(OpenClient(name));
      if (!GetParam().child_may_open) {
        return !client.valid() && GetLastError() == ERROR_ACCESS_DENIED ? 0 : 1;
      }
      if (!client.valid()) return 2;
      return WriteAll(client.h, "hi") && ReadSome(client.h, 3) == "bye" ? 0 : 3;
    });
  });
  EXPECT_TRUE(ChildStarted(started[0]));
  if (GetParam().child_may_open) {
    DWORD n;
    ASSERT_TRUE(GetOverlappedResultEx(server.h, &connect.ov, &n, 10000, FALSE));
    EXPECT_EQ(ReadSome(server.h, 2), "hi");
    ASSERT_TRUE(ImpersonateNamedPipeClient(server.h)) << GetLastError();
    auto token = ThreadImpersonationToken();
    RevertThreadImpersonation();
    ASSERT_TRUE(token);
    EXPECT_NE(TokenUserSid(*token), kSidSystem);
    EXPECT_FALSE(TokenIsAdministrator(*token));
    EXPECT_EQ(TokenUid(*token), testing::kNobodyUid);
    EXPECT_TRUE(WriteAll(server.h, "bye"));
  }
  child.join();
  close(started[0]);
  close(started[1]);
  EXPECT_EQ(status, 0);
  if (!GetParam().child_may_open) {
    EXPECT_EQ(WaitForSingleObject(connect.event.h, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  }
}

INSTANTIATE_TEST_SUITE_P(Descriptors, PipeAccessTest,
                         ::testing::Values(AccessCase{"D:(A;;GRGW;;;SY)", false},
                                           AccessCase{"D:(A;;GRGW;;;WD)", true}));

TEST_F(PipesTest, NameHeldByAnotherAccountIsNotTaken) {
  int ready[2], done[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(done), 0);
  std::thread child([&] {
    RunAsUid(testing::kNobodyUid, [&] {
      Handle server(MakeServer(PipeName("taken")));
      char c = server.valid() ? 'y' : 'n';
      if (write(ready[1], &c, 1) != 1) return 1;
      // Serve the one client the parent opens, as a real server waits for its clients.
      Overlapped connect;
      DWORD n;
      if (ConnectNamedPipe(server.h, &connect.ov) || GetLastError() != ERROR_IO_PENDING ||
          !GetOverlappedResultEx(server.h, &connect.ov, &n, 10000, FALSE)) {
        return 2;
      }
      if (read(done[0], &c, 1) != 1) return 1;
      return 0;
    });
  });
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  EXPECT_EQ(c, 'y');
  Handle server(MakeServer(PipeName("taken"), PIPE_UNLIMITED_INSTANCES, nullptr,
                           FILE_FLAG_FIRST_PIPE_INSTANCE));
  EXPECT_FALSE(server.valid());
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  // And the other account's server tells who it is: not the local system account's pid.
  Handle client(OpenClient(PipeName("taken")));
  ULONG pid = 0;
  EXPECT_TRUE(client.valid()) << GetLastError();
  if (client.valid()) {
    ASSERT_TRUE(GetNamedPipeServerProcessId(client.h, &pid));
    EXPECT_NE(pid, static_cast<ULONG>(getpid()));
  }
  ASSERT_EQ(write(done[1], "x", 1), 1);
  child.join();
  for (int fd : {ready[0], ready[1], done[0], done[1]}) close(fd);
}

// A name in the pipe folder, which every account may write, leads nowhere but to itself: a
// link or a file planted there is refused by clients (before, a link took them to another
// service's pipe, which passed for the named one), and root's server takes such a name back.
TEST_F(PipesTest, APlantedLinkLeadsNoClientElsewhereAndRootTakesTheNameBack) {
  Handle other(MakeServer(PipeName("other")));  // another service of root's
  ASSERT_TRUE(other.valid());
  const std::string target = MapWindowsPath("\\\\.\\pipe\\other").string();
  const std::string link = (PipeDir() / "ostrel_x").string();
  const std::string file = (PipeDir() / "ostrel_y").string();
  int planted = RunAsUid(testing::kNobodyUid, [&] {
    if (symlink(target.c_str(), link.c_str()) != 0) return 1;
    int fd = open(file.c_str(), O_CREAT | O_EXCL | O_WRONLY, 0666);
    if (fd < 0) return 2;
    close(fd);
    return 0;
  });
  ASSERT_EQ(planted, 0);
  for (const char* leaf : {"ostrel_x", "ostrel_y"}) {
    Handle client(OpenClient(PipeName(leaf)));
    EXPECT_FALSE(client.valid()) << leaf;
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED)) << leaf;
  }
  // Another account may not take away what is not its own; root's server takes the name.
  int refused = RunAsUid(testing::kNobodyUid, [&] {
    Handle h(MakeServer(PipeName("ostrel_y")));
    return !h.valid() && GetLastError() == ERROR_ACCESS_DENIED ? 0 : 1;
  });
  EXPECT_EQ(refused, 0);
  Handle mine(MakeServer(PipeName("ostrel_x"), PIPE_UNLIMITED_INSTANCES, nullptr,
                         FILE_FLAG_FIRST_PIPE_INSTANCE));
  ASSERT_TRUE(mine.valid()) << GetLastError();
  struct stat st {};
  ASSERT_EQ(lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  Handle client(OpenClient(PipeName("ostrel_x")));
  ASSERT_TRUE(client.valid()) << GetLastError();
  ASSERT_TRUE(WriteAll(client.h, "hi"));
  EXPECT_EQ(ReadSome(mine.h, 2), "hi");
}

// The server is the account its socket was made under (SO_PEERCRED), never what /proc shows of
// its process later: a process that listened as another account and is root since (as one
// becomes that executes a set-user-id program) is still that account to its clients.
TEST_F(PipesTest, TheServerIsTheAccountItListenedAs) {
  int ready[2], done[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(done), 0);
  auto name = PipeName("raised");
  pid_t child = fork();
  if (child == 0) {
    // The saved uid stays 0, so that the child can become root again after listening.
    const uid_t nobody = testing::kNobodyUid;
    if (setgroups(0, nullptr) != 0 || setresgid(nobody, nobody, 0) != 0 ||
        setresuid(nobody, nobody, 0) != 0) {
      _exit(1);
    }
    Descriptor everyone("D:(A;;GRGW;;;WD)");
    HANDLE server = MakeServer(name, PIPE_UNLIMITED_INSTANCES, &everyone.attributes);
    if (server == INVALID_HANDLE_VALUE) _exit(2);
    if (setresuid(0, 0, 0) != 0 || setresgid(0, 0, 0) != 0) _exit(3);
    Overlapped connect;
    DWORD n;
    char c = 'y';
    if ((ConnectNamedPipe(server, &connect.ov) || GetLastError() != ERROR_IO_PENDING) ||
        write(ready[1], &c, 1) != 1 ||
        !GetOverlappedResultEx(server, &connect.ov, &n, 5000, FALSE)) {
      _exit(4);
    }
    _exit(read(done[0], &c, 1) == 1 ? 0 : 5);
  }
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  std::string sid = "(not reached)";
  {
    Handle client(OpenClient(name));
    ULONG pid = 0;
    if (client.valid() && GetNamedPipeServerProcessId(client.h, &pid)) {
      EXPECT_EQ(pid, static_cast<ULONG>(child));
      Handle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
      HANDLE token = nullptr;
      if (process.h != nullptr && OpenProcessToken(process.h, TOKEN_QUERY, &token)) {
        DWORD size = 0;
        GetTokenInformation(token, TokenUser, nullptr, 0, &size);
        std::vector<uint8_t> buf(size);
        LPWSTR text = nullptr;
        if (GetTokenInformation(token, TokenUser, buf.data(), size, &size) &&
            ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buf.data())->User.Sid, &text)) {
          sid = core::Utf16ZToUtf8(text);
          LocalFree(text);
        }
        CloseHandle(token);
      }
    }
  }
  ASSERT_EQ(write(done[1], "x", 1), 1);
  int status = -1;
  waitpid(child, &status, 0);
  for (int fd : {ready[0], ready[1], done[0], done[1]}) close(fd);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_NE(sid, kSidSystem);
  EXPECT_EQ(sid.rfind("S-1-5-21-", 0), 0u) << sid;
}

// PIPE_UNLIMITED_INSTANCES means no limit, as on Windows: one client holding 255 instances
// of a pipe open to users must not lock everyone else out of it.
TEST_F(PipesTest, UnlimitedInstancesHaveNoCap) {
  auto name = PipeName("many");
  std::vector<std::unique_ptr<Handle>> servers, clients;
  for (int i = 0; i < 300; ++i) {
    servers.push_back(std::make_unique<Handle>(MakeServer(name)));
    ASSERT_TRUE(servers.back()->valid()) << i << ": " << GetLastError();
  }
  for (int i = 0; i < 300; ++i) {
    clients.push_back(std::make_unique<Handle>(OpenClient(name)));
    ASSERT_TRUE(clients.back()->valid()) << i << ": " << GetLastError();
  }
  DWORD max = 0;
  ASSERT_TRUE(GetNamedPipeInfo(servers[0]->h, nullptr, nullptr, nullptr, &max));
  EXPECT_EQ(max, PIPE_UNLIMITED_INSTANCES);
  // A pipe with a real limit keeps it.
  Handle one(MakeServer(PipeName("few"), 1));
  ASSERT_TRUE(one.valid());
  Handle two(MakeServer(PipeName("few"), 1));
  EXPECT_FALSE(two.valid());
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PIPE_BUSY));
}

// However many idle connections one account holds (ones that never send their open's
// header), another account still opens the pipe at once: waiting handshakes are bounded per
// account, and a server out of descriptors rests rather than spins. This process may hold few
// descriptors here, so that the flood would exhaust them.
TEST_F(PipesTest, IdleConnectionsOfOneAccountKeepNoOtherOut) {
  auto name = PipeName("flooded");
  Descriptor everyone("D:(A;;GRGW;;;WD)");
  Handle server(MakeServer(name, PIPE_UNLIMITED_INSTANCES, &everyone.attributes));
  ASSERT_TRUE(server.valid());
  Overlapped connect;
  ConnectNamedPipe(server.h, &connect.ov);
  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old), 0);
  rlimit low = old;
  low.rlim_cur = 256;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  const std::string path = MapWindowsPath("\\\\.\\pipe\\flooded").string();
  int ready[2], done[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(done), 0);
  int status = -1;
  std::thread attacker([&] {
    status = RunAsUid(testing::kNobodyUid, [&] {
      rlimit more = old;
      more.rlim_cur = std::min<rlim_t>(old.rlim_max, 4096);
      setrlimit(RLIMIT_NOFILE, &more);
      sockaddr_un addr{};
      addr.sun_family = AF_UNIX;
      std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
      int held = 0;
      for (int i = 0; i < 1500; ++i) {
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
        if (fd < 0) break;
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0) {
          ++held;  // held open, silent
        } else {
          close(fd);
        }
      }
      char c = held > 0 ? 'y' : 'n';
      if (write(ready[1], &c, 1) != 1) return 1;
      return read(done[0], &c, 1) == 1 ? 0 : 1;
    });
  });
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  EXPECT_EQ(c, 'y');
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  Handle client;
  for (;;) {
    client.h = OpenClient(name);
    if (client.valid() || std::chrono::steady_clock::now() > deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  DWORD error = GetLastError();
  DWORD n = 0;
  bool served = client.valid() && GetOverlappedResultEx(server.h, &connect.ov, &n, 2000, FALSE);
  ASSERT_EQ(write(done[1], "x", 1), 1);
  attacker.join();
  setrlimit(RLIMIT_NOFILE, &old);
  for (int fd : {ready[0], ready[1], done[0], done[1]}) close(fd);
  EXPECT_TRUE(client.valid()) << error;
  EXPECT_TRUE(served);
  EXPECT_EQ(status, 0);
}

// Reads `size` bytes, each read waited for at most `ms`; with `polls`, by asking again and
// again whether the read completed instead of waiting for it.
std::string ReadWithin(HANDLE h, size_t size, DWORD ms, bool polls = false) {
  std::string out;
  while (out.size() < size) {
    Overlapped o;
    char buf[256];
    DWORD n = 0;
    DWORD want = static_cast<DWORD>(std::min(sizeof(buf), size - out.size()));
    if (!ReadFile(h, buf, want, nullptr, &o.ov) && GetLastError() != ERROR_IO_PENDING) break;
    bool done;
    if (polls) {
      auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
      while (!(done = GetOverlappedResult(h, &o.ov, &n, FALSE)) &&
             GetLastError() == ERROR_IO_INCOMPLETE && std::chrono::steady_clock::now() < deadline) {
      }
    } else {
      done = GetOverlappedResultEx(h, &o.ov, &n, ms, FALSE);
    }
    if (!done) {
      CancelIoEx(h, &o.ov);
      GetOverlappedResult(h, &o.ov, &n, TRUE);
      break;
    }
    out.append(buf, n);
  }
  return out;
}

size_t ThreadCount() {
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

// A forked test child is the only process here made by fork() alone. It must start no thread:
// the parent's other threads may have held the allocator's locks at the fork, and a new thread
// of the child then blocks on them for good. Its waits do its I/O instead, as client and as
// server, with the parent's own I/O thread busy meanwhile.
struct ForkCase {
  bool child_serves;
  bool child_polls;  // for its reads, instead of waiting
};

class ForkedChildTest : public PipesTest, public ::testing::WithParamInterface<ForkCase> {};

TEST_P(ForkedChildTest, DoesItsPipeIoWithoutAThread) {
  const bool child_serves = GetParam().child_serves;
  bool in_child = false;
  auto name = PipeName(child_serves ? "childserves" : "parentserves");
  int ready[2], started[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(started), 0);
  auto serve = [&](HANDLE server) {
    Overlapped connect;
    DWORD n;
    if (!ConnectNamedPipe(server, &connect.ov) && GetLastError() != ERROR_IO_PENDING) return false;
    char c = 'y';
    if (write(ready[1], &c, 1) != 1) return false;
    return GetOverlappedResultEx(server, &connect.ov, &n, 5000, FALSE) &&
           ReadWithin(server, 4, 5000, in_child && GetParam().child_polls) == "ping" &&
           WriteAll(server, "pong");
  };
  auto talk = [&] {
    char c = 0;
    if (read(ready[0], &c, 1) != 1) return false;
    Handle client(OpenClient(name));
    return client.valid() && WriteAll(client.h, "ping") &&
           ReadWithin(client.h, 4, 5000, in_child && GetParam().child_polls) == "pong";
  };
  int status = -1;
  bool parent_ok = false;
  Handle parent_server(child_serves ? INVALID_HANDLE_VALUE : MakeServer(name));
  std::thread child([&] {
    status = testing::RunInChild([&] {
      in_child = true;
      if (write(started[1], "s", 1) != 1) return 1;
      bool ok;
      if (child_serves) {
        Handle server(MakeServer(name));
        ok = server.valid() && serve(server.h);
      } else {
        ok = talk();
      }
      if (!ok) return 1;
      return ThreadCount() == 1 ? 0 : 2;
    });
  });
  parent_ok = ChildStarted(started[0]) && (child_serves ? talk() : serve(parent_server.h));
  child.join();
  for (int fd : {ready[0], ready[1], started[0], started[1]}) close(fd);
  EXPECT_TRUE(parent_ok);
  EXPECT_EQ(status, 0) << "1: the child's I/O failed, 2: the child started a thread";
}

INSTANTIATE_TEST_SUITE_P(Roles, ForkedChildTest,
                         ::testing::Values(ForkCase{false, false}, ForkCase{true, false},
                                           ForkCase{false, true}, ForkCase{true, true}));

TEST(EventsTest, WaitsFollowEventKinds) {
  Handle manual(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  Handle automatic(CreateEventW(nullptr, FALSE, TRUE, nullptr));
  HANDLE both[] = {manual.h, automatic.h};
  // The auto-reset event is consumed by the wait it satisfies.
  EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 0), WAIT_OBJECT_0 + 1);
  EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  ASSERT_TRUE(SetEvent(manual.h));
  EXPECT_EQ(WaitForSingleObject(manual.h, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(manual.h, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 10), static_cast<DWORD>(WAIT_TIMEOUT));
  std::thread setter([&] { SetEvent(automatic.h); });
  EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 5000), WAIT_OBJECT_0);
  setter.join();
  EXPECT_EQ(WaitForSingleObject(automatic.h, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  ASSERT_TRUE(ResetEvent(manual.h));
  EXPECT_EQ(WaitForSingleObject(manual.h, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  HANDLE bogus = reinterpret_cast<HANDLE>(0x7);
  EXPECT_EQ(WaitForSingleObject(bogus, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

}  // namespace
}  // namespace winsim
