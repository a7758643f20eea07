#include "platform/winapi/winapi.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <fstream>
#include <thread>
#include <vector>

#include "platform/winapi/binding.h"
#include "winsim/firmware/firmware.h"
#include "winsim/testing/temp_machine.h"

namespace winapi {
namespace {

TEST(FailureRules, Table) {
  enum Rule { Z, S, L };
  struct Case {
    const char* name;
    Rule rule;
    bool returned_zero;  // Z only
    uint32_t value;      // last error (Z, L) or status (S)
    bool ok;
    std::optional<uint32_t> code;
    const char* text;
  };
  const Case cases[] = {
      {"Z success ignores a stale last error", Z, false, 5, true, {}, ""},
      {"Z zero with last error", Z, true, 5, false, 5, "Access is denied."},
      {"Z zero without last error", Z, true, 0, false, {}, "invalid argument"},
      {"S zero status", S, false, 0, true, {}, ""},
      {"S status is the code", S, false, 2, false, 2, "The system cannot find the file specified."},
      {"L no last error", L, false, 0, true, {}, ""},
      {"L last error whatever the result", L, false, 1300, false, 1300,
       "Not all privileges or groups referenced are assigned to the caller."},
      {"code without a message", S, false, 0xdead, false, 0xdead, "Windows error 57005"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    core::Status st = c.rule == Z   ? RuleZ(c.returned_zero, c.value)
                      : c.rule == S ? RuleS(c.value)
                                    : RuleL(c.value);
    ASSERT_EQ(st.ok(), c.ok);
    if (c.ok) continue;
    EXPECT_EQ(st.error().windows_code(), c.code);
    EXPECT_EQ(st.error().text(), c.text);
    EXPECT_EQ(st.error().Is(ErrInvalidArgument), !c.code.has_value());
  }
}

TEST(GetErrorMessage, KnownUnknownAndWideCodes) {
  winsim::testing::TempMachine machine;
  struct Case {
    const char* name;
    uint64_t code;
    bool ok;
    std::string text;
    uint32_t error;
  };
  const Case cases[] = {
      {"known", 5, true, "Access is denied.", 0},
      {"no message", 0x12345, false, "", ERROR_MR_MID_NOT_FOUND},
      {"above 32 bits", 0x700000000ull | 5, true, "Access is denied.", 0},
      {"above 32 bits, low part unknown", 0x100012345ull, false, "", ERROR_MR_MID_NOT_FOUND},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto text = GetErrorMessage(c.code);
    ASSERT_EQ(text.ok(), c.ok);
    if (c.ok) {
      EXPECT_EQ(*text, c.text) << "no trailing line break";
    } else {
      EXPECT_EQ(text.error().windows_code(), c.error);
    }
  }
}

TEST(Binding, MissingLibraryAndProcedure) {
  winsim::testing::TempMachine machine;
  LazyDll missing_dll("nosuch.dll");
  LazyProc in_missing_dll(missing_dll, "Anything");
  LazyProc missing_proc(modkernel32, "NoSuchProcedure");
  struct Case {
    const char* name;
    LazyProc* proc;
    uint32_t code;
  };
  for (const Case& c : {Case{"library", &in_missing_dll, ERROR_MOD_NOT_FOUND},
                        Case{"procedure", &missing_proc, ERROR_PROC_NOT_FOUND}}) {
    SCOPED_TRACE(c.name);
    for (int attempt = 0; attempt < 2; ++attempt) {  // a failure is not remembered
      auto p = c.proc->Find();
      ASSERT_FALSE(p.ok());
      EXPECT_EQ(p.error().windows_code(), c.code);
    }
  }
}

TEST(Binding, ResolvedOnceAcrossThreads) {
  winsim::testing::TempMachine machine;
  LazyDll dll("KERNEL32.DLL");
  LazyProc proc(dll, "FormatMessageW");
  std::vector<FARPROC> seen(8);
  {
    std::vector<std::jthread> threads;
    for (size_t i = 0; i < seen.size(); ++i) {
      threads.emplace_back([&, i] { seen[i] = proc.Find().value_or(nullptr); });
    }
  }
  for (FARPROC p : seen) {
    EXPECT_EQ(p, reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(&::FormatMessageW)));
  }
}

TEST(Binding, EveryTableEntryNamesItsLibrary) {
  // Each procedure of the four libraries every Windows has is found or missing as an export,
  // never as a library.
  winsim::testing::TempMachine machine;
  for (LazyProc* proc : BindingTable()) {
    if (&proc->dll() == &modMDMRegistration) continue;
    SCOPED_TRACE(proc->name());
    auto p = proc->Find();
    if (!p.ok()) {
      EXPECT_EQ(p.error().windows_code(), static_cast<uint32_t>(ERROR_PROC_NOT_FOUND));
    }
  }
}

TEST(Readers, ZeroTerminatedBuffers) {
  struct AnsiCase {
    const char* bytes;
    std::string text;
    size_t count;
  };
  for (const AnsiCase& c : {AnsiCase{"", "", 0}, AnsiCase{"Dell Inc.", "Dell Inc.", 9},
                            AnsiCase{"caf\xe9", "caf\xe9", 4}, AnsiCase{"a\0b", "a", 1}}) {
    auto [text, count] = GetFromAnsiFormat(c.bytes);
    EXPECT_EQ(text, c.text);
    EXPECT_EQ(count, c.count);
  }
  struct WideCase {
    WString units;
    std::string text;
    size_t count;
  };
  const WideCase wide_cases[] = {
      {WSTR(""), "", 0},
      {WSTR("S-1-5-18"), "S-1-5-18", 8},
      {WSTR("\xd83d\xde00!"), "\xf0\x9f\x98\x80!", 3},  // a surrogate pair is one character
      {WSTR("a\xdc00"), "a\xef\xbf\xbd", 2},            // a lone surrogate is U+FFFD
      {WString(WSTR("ab\0cd"), 5), "ab", 2},
  };
  for (const WideCase& c : wide_cases) {
    auto [text, count] = GetFromUtf16Format(c.units.c_str());
    EXPECT_EQ(text, c.text);
    EXPECT_EQ(count, c.count);
  }
}

TEST(Wrappers, FirmwareTableCountBesideItsError) {
  winsim::testing::TempMachine machine;
  std::vector<uint8_t> table = {1, 4, 0, 0, 0, 0};
  auto raw = winsim::MakeRawSmbios(3, 0, table);
  std::filesystem::create_directories(winsim::SmbiosFixturePath().parent_path());
  std::ofstream(winsim::SmbiosFixturePath(), std::ios::binary)
      .write(reinterpret_cast<const char*>(raw.data()), static_cast<std::streamsize>(raw.size()));

  size_t count = 0;
  auto size_query = GetSystemFirmwareTable(0x52534d42, 0, nullptr, 0, &count);
  EXPECT_EQ(count, raw.size());
  ASSERT_FALSE(size_query.ok());
  EXPECT_EQ(size_query.error().windows_code(), static_cast<uint32_t>(ERROR_INSUFFICIENT_BUFFER));

  ASSERT_TRUE(GetProcessHeap().ok());
  std::vector<uint8_t> buffer(count);
  ASSERT_TRUE(GetSystemFirmwareTable(0x52534d42, 0, buffer.data(), buffer.size(), &count).ok());
  EXPECT_EQ(buffer, raw);
}

TEST(Wrappers, ModuleNameIsCutAt1023Units) {
  winsim::testing::TempMachine machine;
  // A program whose Windows path is longer than the 1024-unit buffer.
  std::filesystem::path dir = machine.root() / "C";
  std::string windows_path = "C:";
  for (int i = 0; i < 6; ++i) {
    std::string part(200, static_cast<char>('a' + i));
    dir /= part;
    windows_path += "\\" + part;
  }
  std::filesystem::create_directories(dir);
  std::filesystem::copy_file("/bin/sleep", dir / "nap.exe");
  windows_path += "\\nap.exe";
  char arg0[] = "nap";
  char arg1[] = "30";
  char* argv[] = {arg0, arg1, nullptr};
  pid_t pid = -1;
  ASSERT_EQ(posix_spawn(&pid, (dir / "nap.exe").c_str(), nullptr, nullptr, argv, environ), 0);

  HANDLE process =
      ::OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, static_cast<DWORD>(pid));
  ASSERT_NE(process, nullptr);
  auto name = GetModuleFileNameEx(process, nullptr);
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  CloseHandle(process);
  ASSERT_TRUE(name.ok()) << name.error().text();
  EXPECT_EQ(*name, windows_path.substr(0, 1023));

  auto closed = GetModuleFileNameEx(process, nullptr);
  ASSERT_FALSE(closed.ok());
  EXPECT_EQ(closed.error().windows_code(), static_cast<uint32_t>(ERROR_INVALID_HANDLE));
}

}  // namespace
}  // namespace winapi

namespace winapi {
namespace {

TEST(Wrappers, PrivilegeLookupAndAdjustment) {
  winsim::testing::TempMachine machine;
  auto backup = LookupPrivilegeValue("", "SeBackupPrivilege");
  ASSERT_TRUE(backup.ok()) << backup.error().text();

  struct Case {
    const char* name;
    std::string privilege;
    std::optional<uint32_t> code;  // none: ErrInvalidArgument
  };
  const Case cases[] = {
      {"unknown privilege", "SeNoSuchPrivilege", ERROR_NO_SUCH_PRIVILEGE},
      {"zero inside the name", std::string("SeBackup\0Privilege", 18), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto luid = LookupPrivilegeValue("", c.privilege);
    ASSERT_FALSE(luid.ok());
    EXPECT_EQ(luid.error().windows_code(), c.code);
    EXPECT_EQ(luid.error().Is(ErrInvalidArgument), !c.code.has_value());
  }

  // A privilege the token does not hold: the call succeeds without assigning it.
  LUID luid = *backup;
  int status = winsim::testing::RunAsUid(winsim::testing::kNobodyUid, [&] {
    auto token = OpenProcessToken(GetCurrentProcess(), kTokenAdjustPrivileges | kTokenQuery);
    if (!token.ok()) return 1;
    auto adjusted = AdjustTokenPrivileges(*token, false, luid, kPrivilegeEnabled);
    CloseHandle(*token);
    return adjusted.ok() ? 0 : 2;
  });
  EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace winapi
