#include "tools/enroll/controller/controller.h"

#include <utility>

#include "cli/service_status.h"
#include "core/format.h"
#include "core/utf.h"
#include "platform/win32.h"
#include "platform/winapi/winapi.h"

namespace controller {
namespace {

class OwnedHandle {
 public:
  OwnedHandle() = default;
  explicit OwnedHandle(HANDLE h) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
  OwnedHandle(const OwnedHandle&) = delete;
  OwnedHandle& operator=(const OwnedHandle&) = delete;
  ~OwnedHandle() { Reset(); }
  HANDLE get() const { return h_; }
  HANDLE* out() {
    Reset();
    return &h_;
  }
  void Reset() {
    if (h_ != nullptr) CloseHandle(h_);
    h_ = nullptr;
  }

 private:
  HANDLE h_ = nullptr;
};

core::Error LastError() { return winapi::SystemError(GetLastError()); }

// One argument as the C runtime reads it back: quoted when it is empty or holds a blank, a tab,
// a line end or a quote; inside the quotes, backslashes before a quote (and before the closing
// quote) are doubled and the quote is escaped.
std::string QuoteArgument(const std::string& arg) {
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) return arg;
  std::string out = "\"";
  size_t slashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++slashes;
      continue;
    }
    if (c == '"') {
      out.append(slashes * 2 + 1, '\\');
    } else {
      out.append(slashes, '\\');
    }
    slashes = 0;
    out.push_back(c);
  }
  out.append(slashes * 2, '\\');
  out.push_back('"');
  return out;
}

}  // namespace

std::string BuildCommandLine(const std::string& path, const std::vector<std::string>& args) {
  // The program's name takes no escapes; a path holds no quote.
  std::string line = "\"" + path + "\"";
  for (const std::string& arg : args) line += " " + QuoteArgument(arg);
  return line;
}

core::Status SystemSubproc::CombinedOutput(std::string& output) {
  output.clear();
  ASSIGN_OR_RETURN(WString program, core::Utf8ToUtf16Z(cmd.path));
  ASSIGN_OR_RETURN(WString line, core::Utf8ToUtf16Z(BuildCommandLine(cmd.path, cmd.args)));

  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  OwnedHandle read_end, write_end;
  if (!CreatePipe(read_end.out(), write_end.out(), &inheritable, 0)) return LastError();
  // Only the child's end is inherited: a read end held by the child would be harmless, but the
  // child is given no more than it needs.
  if (!SetHandleInformation(read_end.get(), HANDLE_FLAG_INHERIT, 0)) return LastError();
  OwnedHandle null_input(CreateFileW(WSTR("NUL"), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                     &inheritable, OPEN_EXISTING, 0, nullptr));
  if (null_input.get() == nullptr) return LastError();

  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = null_input.get();
  startup.hStdOutput = write_end.get();
  startup.hStdError = write_end.get();
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE,
                      CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT, nullptr, nullptr, &startup,
                      &info)) {
    return LastError();
  }
  OwnedHandle process(info.hProcess), thread(info.hThread);
  // Our copies go, so that the pipe ends when the child (and whatever it started) closes its.
  write_end.Reset();
  null_input.Reset();

  char buffer[8192];
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(read_end.get(), buffer, sizeof buffer, &n, nullptr)) {
      if (GetLastError() == ERROR_BROKEN_PIPE) break;
      core::Error err = LastError();
      // The child is still waited for: it must not outlive the call.
      WaitForSingleObject(process.get(), INFINITE);
      return err;
    }
    size_t room = kMaxCombinedOutput - output.size();
    output.append(buffer, n < room ? n : room);
  }
  if (WaitForSingleObject(process.get(), INFINITE) != WAIT_OBJECT_0) return LastError();
  DWORD code = 0;
  if (!GetExitCodeProcess(process.get(), &code)) return LastError();
  if (code != 0) return core::Errorf("exit status %d", code);
  return core::Ok();
}

std::unique_ptr<AgentSubproc> DefaultLauncher(const std::string& path,
                                              const std::vector<std::string>& args) {
  return std::make_unique<SystemSubproc>(SystemSubproc::Command{path, args});
}

core::Status MarvalenAgentController::operation(const std::string& word) {
  std::vector<std::string> args = {"-operation", word};
  std::unique_ptr<AgentSubproc> subproc = launch(agentPath, args);
  std::string output;
  core::Status st = subproc->CombinedOutput(output);
  // The program's messages are its own business; only the exit status counts.
  output.clear();
  return st;
}

core::Result<std::unique_ptr<AgentController>> SpawnAgentController(const std::string& path,
                                                                    AgentLauncher launch) {
  ASSIGN_OR_RETURN(WString wide, core::Utf8ToUtf16Z(path));
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(wide.c_str(), GetFileExInfoStandard, &data)) return LastError();
  return std::unique_ptr<AgentController>(
      std::make_unique<MarvalenAgentController>(path, std::move(launch)));
}

namespace {

// The running program's own path; empty when it cannot be told.
std::string OwnProgramPath() {
  WString buffer(MAX_PATH, 0);
  for (int tries = 0; tries < 8; ++tries) {
    DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return "";
    if (n < buffer.size()) {
      buffer.resize(n);
      return core::Utf16ToUtf8(buffer);
    }
    buffer.resize(buffer.size() * 2);
  }
  return "";
}

std::string ReplaceAll(std::string text, std::string_view from, const std::string& to) {
  if (from.empty()) return text;
  size_t pos = 0;
  while ((pos = text.find(from, pos)) != std::string::npos) {
    text.replace(pos, from.size(), to);
    pos += to.size();
  }
  return text;
}

}  // namespace

std::string AgentProgramPath(std::string_view toolName) {
  return ReplaceAll(OwnProgramPath(), toolName, cli::OstrelServiceName());
}

core::Result<std::unique_ptr<AgentController>> SpawnToolAgentController(std::string_view toolName,
                                                                        AgentLauncher launch) {
  std::string own = OwnProgramPath();
  std::string path = ReplaceAll(own, toolName, cli::OstrelServiceName());
  if (!own.empty() && path == own) return winapi::SystemError(ERROR_FILE_NOT_FOUND);
  return SpawnAgentController(path, std::move(launch));
}

}  // namespace controller
