#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "platform/win32.h"
#include "winsim/testing/temp_machine.h"

namespace {

using winsim::testing::RunAsUid;
using winsim::testing::RunInChild;
using winsim::testing::TempMachine;

// A descriptor that lets everyone in with `rights`, built the way programs build one.
struct WorldDescriptor {
  explicit WorldDescriptor(DWORD rights) {
    DWORD size = sizeof(sid);
    EXPECT_TRUE(CreateWellKnownSid(WinWorldSid, nullptr, sid, &size));
    EXPECT_TRUE(InitializeAcl(reinterpret_cast<PACL>(acl), sizeof(acl), ACL_REVISION));
    EXPECT_TRUE(AddAccessAllowedAce(reinterpret_cast<PACL>(acl), ACL_REVISION, rights, sid));
    EXPECT_TRUE(InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION));
    EXPECT_TRUE(SetSecurityDescriptorDacl(&sd, TRUE, reinterpret_cast<PACL>(acl), FALSE));
    sa = {sizeof(sa), &sd, FALSE};
  }
  alignas(8) BYTE sid[SECURITY_MAX_SID_SIZE];
  alignas(8) BYTE acl[128];
  SECURITY_DESCRIPTOR sd;
  SECURITY_ATTRIBUTES sa;
};

// A forked child that runs `body` and reports through a pipe when it reached its point.
struct Child {
  template <typename F>
  explicit Child(F body) {
    EXPECT_EQ(pipe(fds), 0);
    pid = fork();
    if (pid == 0) {
      close(fds[0]);
      int status = body(fds[1]);
      _exit(status);
    }
    close(fds[1]);
  }
  // Waits for the child's signal byte.
  bool Ready() {
    char c;
    return read(fds[0], &c, 1) == 1;
  }
  int Wait() {
    int status = 0;
    waitpid(pid, &status, 0);
    close(fds[0]);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
  }
  int fds[2];
  pid_t pid;
};

void Signal(int fd) {
  char c = 1;
  (void)!write(fd, &c, 1);
}

TEST(NamedObjects, MutexIsRecursiveAndAbandonedByADeadOwner) {
  TempMachine machine;
  HANDLE m = CreateMutexW(nullptr, FALSE, u"Global\\TestMutex");
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);
  EXPECT_TRUE(ReleaseMutex(m));
  EXPECT_TRUE(ReleaseMutex(m));
  EXPECT_FALSE(ReleaseMutex(m));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_OWNER));

  Child owner([](int ready) {
    HANDLE h = OpenMutexW(SYNCHRONIZE | MUTEX_MODIFY_STATE, FALSE, u"Global\\TestMutex");
    if (h == nullptr || WaitForSingleObject(h, 1000) != WAIT_OBJECT_0) return 1;
    Signal(ready);
    return 0;  // ends owning it
  });
  ASSERT_TRUE(owner.Ready());
  EXPECT_EQ(owner.Wait(), 0);
  EXPECT_EQ(WaitForSingleObject(m, 2000), WAIT_ABANDONED_0);
  EXPECT_TRUE(ReleaseMutex(m));
  CloseHandle(m);
}

TEST(NamedObjects, AWaitForAHeldMutexTimesOut) {
  TempMachine machine;
  Child holder([](int ready) {
    HANDLE h = CreateMutexW(nullptr, TRUE, u"Global\\Held");
    if (h == nullptr) return 1;
    Signal(ready);
    Sleep(800);
    return 0;
  });
  ASSERT_TRUE(holder.Ready());
  HANDLE m = OpenMutexW(SYNCHRONIZE, FALSE, u"Global\\Held");
  ASSERT_NE(m, nullptr);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(WaitForSingleObject(m, 300), static_cast<DWORD>(WAIT_TIMEOUT));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(290));
  // Without MUTEX_MODIFY_STATE the handle cannot release.
  EXPECT_FALSE(ReleaseMutex(m));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  CloseHandle(m);
  EXPECT_EQ(holder.Wait(), 0);
}

TEST(NamedObjects, EventsAndMappingsAcrossProcesses) {
  TempMachine machine;
  WorldDescriptor world(GENERIC_ALL);
  HANDLE ready = CreateEventW(&world.sa, FALSE, FALSE, u"Global\\Ready");
  ASSERT_NE(ready, nullptr);
  HANDLE section =
      CreateFileMappingW(INVALID_HANDLE_VALUE, &world.sa, PAGE_READWRITE, 0, 100, u"Global\\Buf");
  ASSERT_NE(section, nullptr);
  auto* view = static_cast<char*>(MapViewOfFile(section, FILE_MAP_READ, 0, 0, 0));
  ASSERT_NE(view, nullptr);
  int status = RunAsUid(winsim::testing::kNobodyUid, [] {
    HANDLE e = OpenEventW(EVENT_MODIFY_STATE, FALSE, u"Global\\Ready");
    HANDLE s = OpenFileMappingW(FILE_MAP_WRITE, FALSE, u"Global\\Buf");
    if (e == nullptr || s == nullptr) return 1;
    // A whole page is there, though 100 bytes were asked for.
    auto* p = static_cast<char*>(MapViewOfFile(s, FILE_MAP_WRITE, 0, 0, 4096));
    if (p == nullptr) return 2;
    std::strcpy(p + 4000, "from the child");
    if (!SetEvent(e)) return 3;
    // Asked only to signal, the event cannot be waited for.
    if (WaitForSingleObject(e, 0) != WAIT_FAILED || GetLastError() != ERROR_ACCESS_DENIED) return 4;
    UnmapViewOfFile(p);
    return 0;
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(WaitForSingleObject(ready, 1000), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(ready, 0), static_cast<DWORD>(WAIT_TIMEOUT));  // auto-reset
  EXPECT_STREQ(view + 4000, "from the child");
  EXPECT_TRUE(UnmapViewOfFile(view));
  EXPECT_FALSE(UnmapViewOfFile(view));
  CloseHandle(section);
  CloseHandle(ready);
}

TEST(NamedObjects, ANameLivesWhileAHandleDoes) {
  TempMachine machine;
  HANDLE e = CreateEventW(nullptr, TRUE, FALSE, u"Global\\Life");
  ASSERT_NE(e, nullptr);
  HANDLE again = CreateEventW(nullptr, TRUE, FALSE, u"Global\\Life");
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  EXPECT_TRUE(SetEvent(again));
  EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_OBJECT_0);  // one object, two handles
  // Another kind under the same name is refused.
  EXPECT_EQ(CreateMutexW(nullptr, FALSE, u"Global\\Life"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  CloseHandle(e);
  CloseHandle(again);
  EXPECT_EQ(OpenEventW(SYNCHRONIZE, FALSE, u"Global\\Life"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  // A name that a dead process held is gone with it.
  EXPECT_EQ(RunInChild([] { return CreateMutexW(nullptr, FALSE, u"Global\\Orphan") ? 0 : 1; }), 0);
  EXPECT_EQ(OpenMutexW(SYNCHRONIZE, FALSE, u"Global\\Orphan"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(CreateMutexW(nullptr, FALSE, u"Global\\a\\b"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BAD_PATHNAME));
}

TEST(NamedObjects, TheDescriptorDecidesWhoOpens) {
  TempMachine machine;
  HANDLE own = CreateMutexW(nullptr, FALSE, u"Global\\SystemOnly");
  ASSERT_NE(own, nullptr);
  WorldDescriptor world(MUTEX_ALL_ACCESS);
  HANDLE open = CreateMutexW(&world.sa, FALSE, u"Global\\WorldOpen");
  ASSERT_NE(open, nullptr);
  int status = RunAsUid(winsim::testing::kNobodyUid, [] {
    if (OpenMutexW(SYNCHRONIZE, FALSE, u"Global\\SystemOnly") != nullptr) return 1;
    if (GetLastError() != ERROR_ACCESS_DENIED) return 2;
    HANDLE h = OpenMutexW(SYNCHRONIZE | MUTEX_MODIFY_STATE, FALSE, u"Global\\WorldOpen");
    if (h == nullptr || WaitForSingleObject(h, 100) != WAIT_OBJECT_0 || !ReleaseMutex(h)) return 3;
    return 0;
  });
  EXPECT_EQ(status, 0);
  CloseHandle(own);
  CloseHandle(open);
}

TEST(WellKnownSids, MadeAndRecognised) {
  BYTE sid[SECURITY_MAX_SID_SIZE];
  DWORD size = 0;
  EXPECT_FALSE(CreateWellKnownSid(WinLocalSystemSid, nullptr, nullptr, &size));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(size, 12u);
  ASSERT_TRUE(CreateWellKnownSid(WinLocalSystemSid, nullptr, sid, &size));
  EXPECT_TRUE(IsWellKnownSid(sid, WinLocalSystemSid));
  EXPECT_FALSE(IsWellKnownSid(sid, WinWorldSid));
  LPWSTR text = nullptr;
  ASSERT_TRUE(ConvertSidToStringSidW(sid, &text));
  EXPECT_EQ(std::u16string(text), u"S-1-5-18");
  LocalFree(text);
}

}  // namespace
