// Process creation as Windows code sees it: the command line split as the C runtime splits it,
// the standard handles and inherited handles a child gets, anonymous pipes read to their end,
// the null device, waits and exit codes, and the file attributes a caller checks first. The
// programs run are on drive Z: (the Linux root), so only the attributes need a machine.
#include "winsim/process/spawn/spawn.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/utf.h"
#include "winsim/core/handles.h"
#include "winsim/core/kernel.h"
#include "winsim/pipes/api.h"
#include "winsim/process/api.h"
#include "winsim/process/process.h"
#include "winsim/process/spawn/api.h"
#include "winsim/testing/temp_machine.h"

namespace {

using winsim::SplitCommandLine;

TEST(SplitCommandLine, FollowsTheCRuntimesRules) {
  struct Case {
    std::u16string line;
    std::vector<std::string> args;
  };
  const Case cases[] = {
      {u"prog", {"prog"}},
      {u"prog a  b\tc", {"prog", "a", "b", "c"}},
      {u"\"C:\\Program Files\\x.exe\" -operation stop",
       {"C:\\Program Files\\x.exe", "-operation", "stop"}},
      // The program takes no escapes: a backslash before its closing quote is itself.
      {u"\"C:\\dir\\\" next", {"C:\\dir\\", "next"}},
      {u"p \"a b\" c", {"p", "a b", "c"}},
      {u"p a\\\\b", {"p", "a\\\\b"}},
      {u"p \\\"a", {"p", "\"a"}},
      {u"p \\\\\"a b\"", {"p", "\\a b"}},
      {u"p \\\\\\\"a", {"p", "\\\"a"}},
      {u"p \"a\\\\\"", {"p", "a\\"}},
      {u"p \"\"", {"p", ""}},
      {u"p \"a\"\"b\"", {"p", "a\"b"}},
      {u"p a\"b c\"d", {"p", "ab cd"}},
      {u"p   ", {"p"}},
      {u"", {""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(core::Utf16ToUtf8(c.line));
    EXPECT_EQ(SplitCommandLine(c.line), c.args);
  }
}

// A pipe whose write end a child gets as its standard output and error, and the null device
// as its standard input.
struct Child {
  HANDLE process = nullptr;
  HANDLE read = nullptr;
  DWORD error = ERROR_SUCCESS;  // of CreateProcessW
};

SECURITY_ATTRIBUTES Inheritable() {
  return SECURITY_ATTRIBUTES{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
}

std::u16string Z(const std::string& linux_path) {
  return core::Utf8ToUtf16(winsim::WindowsPathForLinuxPath(linux_path));
}

Child Start(const std::u16string& program, std::u16string command_line, bool inherit = true,
            bool inheritable_write = true) {
  Child c;
  SECURITY_ATTRIBUTES sa = Inheritable();
  HANDLE write = nullptr;
  EXPECT_TRUE(CreatePipe(&c.read, &write, &sa, 0));
  EXPECT_TRUE(SetHandleInformation(c.read, HANDLE_FLAG_INHERIT, 0));
  if (!inheritable_write) {
    EXPECT_TRUE(SetHandleInformation(write, HANDLE_FLAG_INHERIT, 0));
  }
  HANDLE nul = CreateFileW(u"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                           OPEN_EXISTING, 0, nullptr);
  EXPECT_NE(nul, INVALID_HANDLE_VALUE);
  STARTUPINFOW si{};
  si.cb = sizeof(si);
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = nul;
  si.hStdOutput = write;
  si.hStdError = write;
  PROCESS_INFORMATION pi{};
  if (CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, inherit ? TRUE : FALSE,
                     CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi)) {
    c.process = pi.hProcess;
    CloseHandle(pi.hThread);
  } else {
    c.error = GetLastError();
  }
  CloseHandle(write);
  CloseHandle(nul);
  return c;
}

// Everything the pipe carries until its last writer is gone.
std::string ReadToEnd(HANDLE read, DWORD* last_error = nullptr) {
  std::string out;
  char buf[4096];
  DWORD n = 0;
  while (ReadFile(read, buf, sizeof buf, &n, nullptr)) out.append(buf, n);
  if (last_error != nullptr) *last_error = GetLastError();
  return out;
}

DWORD WaitAndExitCode(HANDLE process) {
  EXPECT_EQ(WaitForSingleObject(process, 10000), WAIT_OBJECT_0);
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeProcess(process, &code));
  return code;
}

const std::u16string kSh = u"Z:\\bin\\sh";

TEST(CreateProcessW, OutputAndErrorOnOnePipeReadToItsEndThenTheExitCode) {
  Child c = Start(kSh, u"sh -c \"echo out; echo err >&2; read x || echo eof; exit 3\"");
  ASSERT_EQ(c.error, static_cast<DWORD>(ERROR_SUCCESS));
  DWORD last = 0;
  EXPECT_EQ(ReadToEnd(c.read, &last), "out\nerr\neof\n");
  EXPECT_EQ(last, static_cast<DWORD>(ERROR_BROKEN_PIPE));
  EXPECT_EQ(WaitAndExitCode(c.process), 3u);
  CloseHandle(c.process);
  CloseHandle(c.read);
}

TEST(CreateProcessW, ArgumentsArriveAsTheCommandLineSplitsThem) {
  Child c = Start(
      kSh, u"sh -c \"printf '[%s]' \\\"$@\\\"\" sh \"a b\" \"q\\\"x\" c\\ \"\" \"d\\\\\\\\\"");
  ASSERT_EQ(c.error, static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(ReadToEnd(c.read), "[a b][q\"x][c\\][][d\\\\]");
  EXPECT_EQ(WaitAndExitCode(c.process), 0u);
  CloseHandle(c.process);
  CloseHandle(c.read);
}

TEST(CreateProcessW, TheProcessHandleWaitsUntilTheChildEnds) {
  SECURITY_ATTRIBUTES sa = Inheritable();
  HANDLE in_read = nullptr, in_write = nullptr;
  ASSERT_TRUE(CreatePipe(&in_read, &in_write, &sa, 0));
  ASSERT_TRUE(SetHandleInformation(in_write, HANDLE_FLAG_INHERIT, 0));
  STARTUPINFOW si{};
  si.cb = sizeof(si);
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = in_read;
  PROCESS_INFORMATION pi{};
  std::u16string line = u"sh -c \"read x; exit 0\"";
  ASSERT_TRUE(CreateProcessW(kSh.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                             &si, &pi));
  CloseHandle(in_read);
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeProcess(pi.hProcess, &code));
  EXPECT_EQ(code, static_cast<DWORD>(STILL_ACTIVE));
  EXPECT_EQ(WaitForSingleObject(pi.hProcess, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  EXPECT_EQ(WaitForSingleObject(pi.hThread, 50), static_cast<DWORD>(WAIT_TIMEOUT));
  CloseHandle(in_write);  // the child's read ends
  EXPECT_EQ(WaitForSingleObject(pi.hThread, 10000), WAIT_OBJECT_0);
  EXPECT_EQ(WaitAndExitCode(pi.hProcess), 0u);
  EXPECT_FALSE(GetExitCodeProcess(pi.hThread, &code));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
}

TEST(CreateProcessW, AChildEndedByASignalGivesTheStatusCodeOfIt) {
  for (int sig : {13, 9, 15}) {
    SCOPED_TRACE(sig);
    std::u16string line = core::Utf8ToUtf16("sh -c \"kill -" + std::to_string(sig) + " $$\"");
    Child c = Start(kSh, line);
    ASSERT_EQ(c.error, static_cast<DWORD>(ERROR_SUCCESS));
    ReadToEnd(c.read);
    EXPECT_EQ(WaitAndExitCode(c.process), 0xC0000000u + static_cast<DWORD>(sig));
    CloseHandle(c.process);
    CloseHandle(c.read);
  }
}

TEST(CreateProcessW, OnlyInheritableHandlesPass) {
  // Without inheritance the standard handles do not reach the child: its output is closed.
  Child none = Start(kSh, u"sh -c \"echo lost\"", /*inherit=*/false);
  ASSERT_EQ(none.error, static_cast<DWORD>(ERROR_SUCCESS));
  DWORD last = 0;
  EXPECT_EQ(ReadToEnd(none.read, &last), "");
  EXPECT_EQ(last, static_cast<DWORD>(ERROR_BROKEN_PIPE));
  EXPECT_NE(WaitAndExitCode(none.process), 0u);
  CloseHandle(none.process);
  CloseHandle(none.read);
  // Nor does a handle that is not inheritable.
  Child closed = Start(kSh, u"sh -c \"echo lost\"", true, /*inheritable_write=*/false);
  EXPECT_EQ(ReadToEnd(closed.read), "");
  EXPECT_NE(WaitAndExitCode(closed.process), 0u);
  CloseHandle(closed.process);
  CloseHandle(closed.read);

  // Any other inheritable handle stays open in the child at its number; others do not.
  SECURITY_ATTRIBUTES sa = Inheritable();
  HANDLE read = nullptr, write = nullptr;
  ASSERT_TRUE(CreatePipe(&read, &write, &sa, 0));
  ASSERT_TRUE(SetHandleInformation(read, HANDLE_FLAG_INHERIT, 0));
  int fd = winsim::LookupHandleAs<winsim::FdObject>(write)->fd();
  std::u16string script =
      core::Utf8ToUtf16("sh -c \"echo through >/dev/fd/" + std::to_string(fd) + "\"");
  Child other = Start(kSh, script);
  EXPECT_EQ(WaitAndExitCode(other.process), 0u);
  ASSERT_TRUE(SetHandleInformation(write, HANDLE_FLAG_INHERIT, 0));
  Child refused = Start(kSh, script);
  EXPECT_NE(WaitAndExitCode(refused.process), 0u);
  CloseHandle(write);
  EXPECT_EQ(ReadToEnd(read), "through\n");
  for (HANDLE h : {other.process, other.read, refused.process, refused.read, read}) {
    CloseHandle(h);
  }
}

TEST(CreateProcessW, AProgramThatCannotBeRunStartsNothing) {
  winsim::testing::TempDir dir;
  std::filesystem::create_directories(dir.path() / "a folder");
  std::ofstream(dir.path() / "a folder" / "text") << "not a program\n";
  chmod((dir.path() / "a folder" / "text").c_str(), 0755);
  struct Case {
    std::string path;
    DWORD error;
  };
  const Case cases[] = {
      {(dir.path() / "missing").string(), ERROR_FILE_NOT_FOUND},
      {(dir.path() / "no folder" / "prog").string(), ERROR_PATH_NOT_FOUND},
      {(dir.path() / "a folder").string(), ERROR_ACCESS_DENIED},
      {(dir.path() / "a folder" / "text").string(), ERROR_BAD_EXE_FORMAT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::u16string program = Z(c.path);
    Child child = Start(program, u"\"" + program + u"\"");
    EXPECT_EQ(child.error, c.error);
    EXPECT_EQ(child.process, nullptr);
    DWORD last = 0;
    EXPECT_EQ(ReadToEnd(child.read, &last), "");
    EXPECT_EQ(last, static_cast<DWORD>(ERROR_BROKEN_PIPE));
    CloseHandle(child.read);
  }
}

TEST(CreateProcessW, AProgramWithABlankInItsPathRuns) {
  winsim::testing::TempDir dir;
  std::filesystem::create_directories(dir.path() / "Program Files");
  std::filesystem::path program = dir.path() / "Program Files" / "shell";
  std::filesystem::copy_file("/bin/sh", program);
  std::u16string windows = Z(program.string());
  Child c = Start(windows, u"\"" + windows + u"\" -c \"echo ran\"");
  ASSERT_EQ(c.error, static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(ReadToEnd(c.read), "ran\n");
  EXPECT_EQ(WaitAndExitCode(c.process), 0u);
  CloseHandle(c.process);
  CloseHandle(c.read);
  // An empty program name names nothing.
  c = Start(u"", u"");
  EXPECT_EQ(c.error, static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
  CloseHandle(c.read);
}

TEST(AnonymousPipes, ReadWriteAndTheNullDevice) {
  HANDLE read = nullptr, write = nullptr;
  ASSERT_TRUE(CreatePipe(&read, &write, nullptr, 0));
  DWORD flags = 99;
  ASSERT_TRUE(GetHandleInformation(read, &flags));
  EXPECT_EQ(flags, 0u);
  EXPECT_FALSE(SetHandleInformation(read, HANDLE_FLAG_PROTECT_FROM_CLOSE, 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  DWORD n = 0;
  ASSERT_TRUE(WriteFile(write, "abc", 3, &n, nullptr));
  EXPECT_EQ(n, 3u);
  EXPECT_FALSE(ReadFile(write, nullptr, 0, &n, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  OVERLAPPED ov{};
  char buf[8];
  EXPECT_FALSE(ReadFile(read, buf, sizeof buf, &n, &ov));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  ASSERT_TRUE(ReadFile(read, buf, sizeof buf, &n, nullptr));
  EXPECT_EQ(std::string(buf, n), "abc");
  // A write without a reader fails, and the process goes on (no SIGPIPE).
  CloseHandle(read);
  EXPECT_FALSE(WriteFile(write, "x", 1, &n, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_DATA));
  CloseHandle(write);

  HANDLE nul = CreateFileW(u"\\\\.\\nul", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           0, nullptr);
  ASSERT_NE(nul, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(ReadFile(nul, buf, sizeof buf, &n, nullptr));
  EXPECT_EQ(n, 0u);
  EXPECT_TRUE(WriteFile(nul, "xyz", 3, &n, nullptr));
  EXPECT_EQ(n, 3u);
  CloseHandle(nul);
  nul = CreateFileW(u"NUL", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_FALSE(WriteFile(nul, "xyz", 3, &n, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  CloseHandle(nul);
}

TEST(GetFileAttributesExW, FilesFoldersAndWhatIsMissing) {
  winsim::testing::TempMachine machine;
  winsim::testing::TempDir dir;
  std::ofstream(dir.path() / "file") << "12345";
  std::filesystem::create_directories(dir.path() / "folder");
  std::filesystem::create_symlink(dir.path() / "file", dir.path() / "link");
  WIN32_FILE_ATTRIBUTE_DATA data{};
  ASSERT_TRUE(GetFileAttributesExW(Z((dir.path() / "file").string()).c_str(), GetFileExInfoStandard,
                                   &data));
  EXPECT_EQ(data.dwFileAttributes, static_cast<DWORD>(FILE_ATTRIBUTE_ARCHIVE));
  EXPECT_EQ(data.nFileSizeLow, 5u);
  EXPECT_GT(data.ftLastWriteTime.dwHighDateTime, 0u);
  ASSERT_TRUE(GetFileAttributesExW(Z((dir.path() / "folder").string()).c_str(),
                                   GetFileExInfoStandard, &data));
  EXPECT_EQ(data.dwFileAttributes, static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY));
  ASSERT_TRUE(GetFileAttributesExW(Z((dir.path() / "link").string()).c_str(), GetFileExInfoStandard,
                                   &data));
  EXPECT_TRUE(data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT);
  ASSERT_TRUE(GetFileAttributesExW(u"C:\\ProgramData", GetFileExInfoStandard, &data));
  EXPECT_EQ(data.dwFileAttributes, static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY));
  struct Case {
    std::u16string name;
    DWORD error;
  };
  const Case cases[] = {
      {Z((dir.path() / "missing").string()), ERROR_FILE_NOT_FOUND},
      {Z((dir.path() / "none" / "missing").string()), ERROR_PATH_NOT_FOUND},
      {Z((dir.path() / "file" / "below").string()), ERROR_PATH_NOT_FOUND},
      {u"", ERROR_PATH_NOT_FOUND},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(core::Utf16ToUtf8(c.name));
    EXPECT_FALSE(GetFileAttributesExW(c.name.c_str(), GetFileExInfoStandard, &data));
    EXPECT_EQ(GetLastError(), c.error);
  }
}

}  // namespace
