#include "lrpc/pipeclient/pipeclient.h"

#include <thread>

#include "core/format.h"
#include "platform/winapi/winapi.h"
#include "platform/windows/token.h"

namespace pipeclient {

const core::Error ErrConnectionTimeout = core::Error::Sentinel("connection timeout error");

namespace {

constexpr char kLocalSystemSid[] = "S-1-5-18";
constexpr auto kBusyRetryPause = std::chrono::milliseconds(10);
constexpr auto kDefaultTimeout = std::chrono::seconds(2);

// Overlapped, and the server may only identify the client, not act as it: the service's
// handlers need to know who calls, never to act on the caller's behalf.
constexpr uint32_t kOpenFlags =
    FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION;

core::Error PathError(const std::string& path, const core::Error& cause) {
  // "open PATH: <system text>", keeping the Windows code.
  core::Error e(core::Format("open %s: %s", path, cause.text()));
  if (auto code = cause.FindWindowsCode()) e = e.WithWindowsCode(*code);
  return e;
}

core::Error AccessDenied(const std::string& path) {
  auto text = winapi::GetErrorMessage(ERROR_ACCESS_DENIED);
  return core::Error::Windows(
      ERROR_ACCESS_DENIED,
      core::Format("open %s: %s", path, text.ok() ? *text : "Access is denied."));
}

core::Result<HANDLE> establishPipeClient(const std::string& path,
                                         std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    auto h = winapi::CreateFile(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                kOpenFlags, nullptr);
    if (h.ok()) return *h;
    if (h.error().FindWindowsCode() != std::optional<uint32_t>(ERROR_PIPE_BUSY)) {
      return PathError(path, h.error());
    }
    if (std::chrono::steady_clock::now() > deadline) return ErrConnectionTimeout;
    std::this_thread::sleep_for(kBusyRetryPause);
  }
}

// Whether the process serving the pipe runs as the local system account.
bool ServerIsLocalSystem(HANDLE pipe) {
  ULONG pid = 0;
  if (!GetNamedPipeServerProcessId(pipe, &pid)) return false;
  pipeio::Handle process;
  HANDLE target = GetCurrentProcess();  // a pseudo-handle: never closed
  if (pid != GetCurrentProcessId()) {
    process.reset(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    if (!process) return false;
    target = process.get();
  }
  auto token = winapi::OpenProcessToken(target, TOKEN_QUERY);
  if (!token.ok()) return false;
  windows::TokenHandle owned(*token);
  auto sid = windows::GetSidFromToken(owned.get());
  return sid.ok() && *sid == kLocalSystemSid;
}

}  // namespace

core::Result<std::unique_ptr<pipeFile>> DialPipe(const std::string& path,
                                                 std::optional<std::chrono::nanoseconds> timeout) {
  auto deadline =
      std::chrono::steady_clock::now() +
      (timeout ? std::chrono::duration_cast<std::chrono::steady_clock::duration>(*timeout)
               : std::chrono::duration_cast<std::chrono::steady_clock::duration>(kDefaultTimeout));
  ASSIGN_OR_RETURN(HANDLE raw, establishPipeClient(path, deadline));
  pipeio::Handle handle(raw);
  auto info = winapi::GetNamedPipeInfo(handle.get());
  if (!info.ok()) return info.error();
  // Checked before a byte is sent: nothing of a request reaches an impostor.
  if (!ServerIsLocalSystem(handle.get())) return AccessDenied(path);
  ASSIGN_OR_RETURN(std::unique_ptr<pipeio::PipeFile> file,
                   pipeio::PipeFile::Wrap(handle.release()));
  return std::make_unique<pipeFile>(std::move(file), path);
}

}  // namespace pipeclient
