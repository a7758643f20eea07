#include "agent/logonpipe/pipe_stream.h"

#include <algorithm>

#include "core/format.h"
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

}  // namespace agent
