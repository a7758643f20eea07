#include "winsim/process/process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/utf.h"
#include "winsim/core/kernel.h"
#include "winsim/process/api.h"
#include "winsim/testing/temp_machine.h"

namespace winsim {
namespace {

std::string ModuleName(HANDLE process, DWORD size = 1024) {
  std::u16string buffer(size, u'\xffff');
  DWORD n = GetModuleFileNameExW(process, nullptr, buffer.data(), size);
  if (n == 0) return "";
  EXPECT_EQ(buffer[n], 0);
  return core::Utf16ToUtf8(buffer.substr(0, n));
}

std::string OwnExe() {
  std::string target(4096, '\0');
  ssize_t n = readlink("/proc/self/exe", target.data(), target.size());
  target.resize(static_cast<size_t>(n));
  return target;
}

// A child running a copy of sleep placed at `path`, stopped when the fixture ends.
class Sleeper {
 public:
  explicit Sleeper(const std::filesystem::path& path) {
    std::filesystem::create_directories(path.parent_path());
    std::filesystem::copy_file("/bin/sleep", path);
    char arg0[] = "sleep";
    char arg1[] = "30";
    char* argv[] = {arg0, arg1, nullptr};
    EXPECT_EQ(posix_spawn(&pid_, path.c_str(), nullptr, nullptr, argv, environ), 0);
  }
  ~Sleeper() {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

TEST(Process, NamesProgramsOnBothDrives) {
  testing::TempMachine machine;
  HANDLE self =
      OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, GetCurrentProcessId());
  ASSERT_NE(self, nullptr);
  std::string expected = "Z:" + OwnExe();
  for (char& c : expected) c = c == '/' ? '\\' : c;
  EXPECT_EQ(ModuleName(self), expected);
  EXPECT_EQ(ModuleName(GetCurrentProcess()), expected);
  EXPECT_EQ(GetProcessId(self), GetCurrentProcessId());
  EXPECT_TRUE(CloseHandle(self));

  Sleeper sleeper(machine.root() / "C" / "Program Files" / "Tools" / "nap.exe");
  HANDLE child = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE,
                             static_cast<DWORD>(sleeper.pid()));
  ASSERT_NE(child, nullptr);
  EXPECT_EQ(ModuleName(child), "C:\\Program Files\\Tools\\nap.exe");

  std::u16string name(MAX_PATH, 0);
  DWORD size = MAX_PATH;
  ASSERT_TRUE(QueryFullProcessImageNameW(child, 0, name.data(), &size));
  EXPECT_EQ(core::Utf16ToUtf8(name.substr(0, size)), "C:\\Program Files\\Tools\\nap.exe");
  DWORD small = 4;
  SetLastError(0);
  EXPECT_FALSE(QueryFullProcessImageNameW(child, 0, name.data(), &small));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_TRUE(CloseHandle(child));
}

TEST(Process, LongNameIsCutToTheBuffer) {
  testing::TempMachine machine;
  EXPECT_EQ(ModuleName(GetCurrentProcess(), 5), "Z:\\" + OwnExe().substr(1, 1));
}

TEST(Process, Failures) {
  testing::TempMachine machine;
  struct Case {
    const char* name;
    DWORD access;
    DWORD pid;
    DWORD error;
  };
  const Case cases[] = {
      {"idle process", PROCESS_QUERY_INFORMATION, 0, ERROR_INVALID_PARAMETER},
      {"no such process", PROCESS_QUERY_INFORMATION, 0x7ffffff0, ERROR_INVALID_PARAMETER},
      {"unknown right", 0x0001 /* terminate */, GetCurrentProcessId(), ERROR_INVALID_PARAMETER},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetLastError(0);
    EXPECT_EQ(OpenProcess(c.access, FALSE, c.pid), nullptr);
    EXPECT_EQ(GetLastError(), c.error);
  }

  HANDLE limited = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, GetCurrentProcessId());
  ASSERT_NE(limited, nullptr);
  SetLastError(0);
  EXPECT_EQ(ModuleName(limited), "") << "module names need query and read access";
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_TRUE(CloseHandle(limited));
  SetLastError(0);
  EXPECT_EQ(ModuleName(limited), "");
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST(Process, AnotherAccountCannotReadRootsProcess) {
  testing::TempMachine machine;
  DWORD root_pid = GetCurrentProcessId();
  int status = testing::RunAsUid(testing::kNobodyUid, [&] {
    SetLastError(0);
    if (OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, root_pid) != nullptr ||
        GetLastError() != ERROR_ACCESS_DENIED) {
      return 1;
    }
    HANDLE limited = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, root_pid);
    if (limited == nullptr) return 2;
    std::u16string name(MAX_PATH, 0);
    DWORD size = MAX_PATH;
    SetLastError(0);
    if (QueryFullProcessImageNameW(limited, 0, name.data(), &size) ||
        GetLastError() != ERROR_ACCESS_DENIED) {
      return 3;
    }
    // Its own process is open to it.
    if (ModuleName(GetCurrentProcess()).empty()) return 4;
    return 0;
  });
  EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace winsim
