#include "agent/logonpipe/pipe_stream.h"

#include <algorithm>

#include "core/format.h"
#include "core/utf.h"
#include "platform/winapi/winapi.h"

namespace agent {

namespace {

core::Error LastError(std::string_view what) {
  DWORD code = GetLastError();
  auto text = winapi::GetErrorMessage(code);
  return core::Error::Windows(
      code,
      core::Format("%s: %s", what, text.ok() ? *text : core::Format("Windows error %d", code)));
}

bool IsPipeEnd(DWORD code) {
  return code == ERROR_BROKEN_PIPE || code == ERROR_PIPE_NOT_CONNECTED || code == ERROR_NO_DATA ||
         code == ERROR_HANDLE_EOF;
}

DWORD MillisecondsUntil(std::optional<Clock::time_point> deadline) {
  if (!deadline) return INFINITE;
  auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
  if (left <= 0) return 0;
  return static_cast<DWORD>(std::min<int64_t>(left, INFINITE - 1));
}

}  // namespace

std::string LogonPipePath(std::string_view service_name) {
  return std::string("\\\\.\\pipe\\") + std::string(service_name);
}

core::Result<std::unique_ptr<PipeStream>> PipeStream::Wrap(HANDLE handle, std::string remote_addr) {
  HANDLE read_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE write_event = read_event ? CreateEventW(nullptr, TRUE, FALSE, nullptr) : nullptr;
  if (write_event == nullptr) {
    core::Error error = LastError("CreateEvent");
    if (read_event) CloseHandle(read_event);
    CloseHandle(handle);
    return error;
  }
  return std::unique_ptr<PipeStream>(
      new PipeStream(handle, read_event, write_event, std::move(remote_addr)));
}

PipeStream::~PipeStream() {
  (void)Close();
  CloseHandle(read_event_);
  CloseHandle(write_event_);
}

core::Result<DWORD> PipeStream::Transfer(bool write, void* buffer, DWORD size,
                                         std::optional<Clock::time_point> deadline) {
  if (handle_ == nullptr) return ErrClosed;
  if (deadline && Clock::now() >= *deadline) return ErrTimeout;
  OVERLAPPED ov{};
  ov.hEvent = write ? write_event_ : read_event_;
  ResetEvent(ov.hEvent);
  BOOL ok = write ? WriteFile(handle_, buffer, size, nullptr, &ov)
                  : ReadFile(handle_, buffer, size, nullptr, &ov);
  if (!ok && GetLastError() != ERROR_IO_PENDING) {
    if (!write && IsPipeEnd(GetLastError())) return ErrEOF;
    return LastError(write ? "write" : "read");
  }
  bool timed_out = false;
  if (!ok && WaitForSingleObject(ov.hEvent, MillisecondsUntil(deadline)) != WAIT_OBJECT_0) {
    timed_out = true;
    CancelIoEx(handle_, &ov);
  }
  // Collected in every case: an operation may complete just as it is cancelled, and its bytes
  // count then.
  DWORD done = 0;
  if (!GetOverlappedResult(handle_, &ov, &done, TRUE)) {
    DWORD code = GetLastError();
    if (timed_out && code == ERROR_OPERATION_ABORTED) return ErrTimeout;
    if (!write && IsPipeEnd(code)) return ErrEOF;
    return LastError(write ? "write" : "read");
  }
  return done;
}

core::Result<size_t> PipeStream::Read(void* buffer, size_t size) {
  if (size == 0) return size_t{0};
  std::optional<Clock::time_point> deadline;
  {
    std::lock_guard lock(mu_);
    deadline = read_deadline_;
  }
  DWORD want = static_cast<DWORD>(std::min<size_t>(size, 1u << 20));
  ASSIGN_OR_RETURN(DWORD n, Transfer(false, buffer, want, deadline));
  if (n == 0) return ErrEOF;
  return static_cast<size_t>(n);
}

core::Status PipeStream::Write(const void* data, size_t size) {
  auto* bytes = static_cast<char*>(const_cast<void*>(data));
  size_t done = 0;
  while (done < size) {
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(size - done, 1u << 20));
    ASSIGN_OR_RETURN(DWORD n, Transfer(true, bytes + done, chunk, std::nullopt));
    if (n == 0) return core::Error("write: no progress");
    done += n;
  }
  return core::Ok();
}

void PipeStream::SetReadDeadline(std::optional<Clock::time_point> deadline) {
  std::lock_guard lock(mu_);
  read_deadline_ = deadline;
}

core::Status PipeStream::Close() {
  if (handle_ == nullptr) return ErrClosed;
  HANDLE h = handle_;
  handle_ = nullptr;
  if (!CloseHandle(h)) return LastError("close");
  return core::Ok();
}

core::Result<std::unique_ptr<LogonPipeListener>> LogonPipeListener::Listen(std::string path) {
  std::unique_ptr<LogonPipeListener> l(new LogonPipeListener(std::move(path)));
  l->connect_event_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  l->close_event_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (l->connect_event_ == nullptr || l->close_event_ == nullptr) return LastError("CreateEvent");
  // The first instance claims the name: a name already served by another process fails.
  ASSIGN_OR_RETURN(l->instance_, l->NewInstance(true));
  return l;
}

LogonPipeListener::~LogonPipeListener() {
  if (instance_ != nullptr) CloseHandle(instance_);
  if (connect_event_ != nullptr) CloseHandle(connect_event_);
  if (close_event_ != nullptr) CloseHandle(close_event_);
}

core::Result<HANDLE> LogonPipeListener::NewInstance(bool first) {
  ASSIGN_OR_RETURN(WString name, core::Utf8ToUtf16Z(path_));
  ASSIGN_OR_RETURN(WString sddl, core::Utf8ToUtf16Z(kLogonPipeSecurityDescriptor));
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &sd,
                                                            nullptr)) {
    return LastError("ConvertStringSecurityDescriptorToSecurityDescriptor");
  }
  SECURITY_ATTRIBUTES sa{sizeof(SECURITY_ATTRIBUTES), sd, FALSE};
  DWORD open_mode = PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED;
  if (first) open_mode |= FILE_FLAG_FIRST_PIPE_INSTANCE;
  HANDLE h =
      CreateNamedPipeW(name.c_str(), open_mode,
                       PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
                       PIPE_UNLIMITED_INSTANCES, 0, 0, 0, &sa);
  std::optional<core::Error> error;
  if (h == INVALID_HANDLE_VALUE) error = LastError("open " + path_);
  LocalFree(sd);
  if (error) return *error;
  return h;
}

core::Result<std::unique_ptr<PipeStream>> LogonPipeListener::Accept() {
  if (WaitForSingleObject(close_event_, 0) == WAIT_OBJECT_0) return ErrClosed;
  if (instance_ == nullptr) {
    ASSIGN_OR_RETURN(instance_, NewInstance(false));
  }
  OVERLAPPED ov{};
  ov.hEvent = connect_event_;
  ResetEvent(connect_event_);
  DWORD code = ConnectNamedPipe(instance_, &ov) ? ERROR_SUCCESS : GetLastError();
  if (code == ERROR_IO_PENDING) {
    HANDLE waits[] = {connect_event_, close_event_};
    if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0) {
      CancelIoEx(instance_, &ov);
    }
    DWORD n = 0;
    code = GetOverlappedResult(instance_, &ov, &n, TRUE) ? ERROR_SUCCESS : GetLastError();
  } else if (code == ERROR_PIPE_CONNECTED) {
    code = ERROR_SUCCESS;
  }
  if (WaitForSingleObject(close_event_, 0) == WAIT_OBJECT_0) {
    CloseHandle(instance_);
    instance_ = nullptr;
    return ErrClosed;
  }
  if (code != ERROR_SUCCESS) {
    SetLastError(code);
    core::Error error = LastError("accept " + path_);
    // A broken instance is dropped; the next Accept makes a fresh one.
    CloseHandle(instance_);
    instance_ = nullptr;
    return error;
  }
  HANDLE connected = instance_;
  instance_ = nullptr;
  // The next client finds an instance waiting while this one is served.
  auto next = NewInstance(false);
  if (next.ok()) instance_ = *next;
  return PipeStream::Wrap(connected, path_);
}

core::Status LogonPipeListener::Close() {
  if (WaitForSingleObject(close_event_, 0) == WAIT_OBJECT_0) return ErrClosed;
  SetEvent(close_event_);
  return core::Ok();
}

}  // namespace agent
