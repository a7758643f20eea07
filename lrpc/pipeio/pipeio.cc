#include "lrpc/pipeio/pipeio.h"

#include <cstring>

#include "core/format.h"
#include "core/utf.h"
#include "platform/winapi/winapi.h"

namespace pipeio {

const core::Error ErrEOF = core::Error::Sentinel("EOF");
const core::Error ErrTimeout = core::Error::Sentinel("i/o timeout");
const core::Error ErrClosed = core::Error::Sentinel("use of closed network connection");

core::Error LastError(std::string_view what) {
  DWORD code = GetLastError();
  auto text = winapi::GetErrorMessage(code);
  std::string message = text.ok() ? *text : core::Format("Windows error %d", code);
  if (!what.empty()) message = core::Format("%s: %s", what, message);
  return core::Error::Windows(code, message);
}

namespace {

core::Result<Handle> NewEvent(bool manual) {
  HANDLE h = CreateEventW(nullptr, manual ? TRUE : FALSE, FALSE, nullptr);
  if (h == nullptr) return LastError("CreateEvent");
  return Handle(h);
}

DWORD MillisecondsUntil(const std::optional<Clock::time_point>& deadline) {
  if (!deadline) return INFINITE;
  auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
  if (left <= 0) return 0;
  if (left >= static_cast<int64_t>(INFINITE)) return INFINITE - 1;
  return static_cast<DWORD>(left);
}

bool IsPipeEnd(DWORD code) {
  return code == ERROR_BROKEN_PIPE || code == ERROR_PIPE_NOT_CONNECTED || code == ERROR_NO_DATA;
}

}  // namespace

core::Result<std::unique_ptr<PipeFile>> PipeFile::Wrap(HANDLE handle) {
  Handle owned(handle);
  ASSIGN_OR_RETURN(Handle read_event, NewEvent(true));
  ASSIGN_OR_RETURN(Handle write_event, NewEvent(true));
  ASSIGN_OR_RETURN(Handle cancel_event, NewEvent(true));
  return std::unique_ptr<PipeFile>(new PipeFile(std::move(owned), std::move(read_event),
                                                std::move(write_event), std::move(cancel_event)));
}

PipeFile::~PipeFile() = default;

core::Result<DWORD> PipeFile::Transfer(bool write, void* buffer, DWORD size) {
  if (!handle_) return ErrClosed;
  if (WaitForSingleObject(cancel_event_.get(), 0) == WAIT_OBJECT_0) return ErrClosed;
  OVERLAPPED ov{};
  ov.hEvent = write ? write_event_.get() : read_event_.get();
  std::optional<Clock::time_point> deadline;
  {
    std::lock_guard lock(mu_);
    deadline = write ? write_deadline_ : read_deadline_;
  }
  if (deadline && Clock::now() >= *deadline) return ErrTimeout;
  DWORD done = 0;
  BOOL ok = write ? WriteFile(handle_.get(), buffer, size, nullptr, &ov)
                  : ReadFile(handle_.get(), buffer, size, nullptr, &ov);
  if (!ok && GetLastError() != ERROR_IO_PENDING) {
    if (IsPipeEnd(GetLastError())) return write ? LastError("write") : ErrEOF;
    return LastError(write ? "write" : "read");
  }
  bool interrupted = false, timed_out = false;
  if (!ok) {
    HANDLE waits[] = {ov.hEvent, cancel_event_.get()};
    DWORD w = WaitForMultipleObjects(2, waits, FALSE, MillisecondsUntil(deadline));
    if (w != WAIT_OBJECT_0) {
      interrupted = w == WAIT_OBJECT_0 + 1;
      timed_out = !interrupted;
      CancelIoEx(handle_.get(), &ov);
    }
  }
  // Always collect the operation: it may have completed just as it was cancelled, and then
  // its bytes count.
  if (!GetOverlappedResult(handle_.get(), &ov, &done, TRUE)) {
    DWORD code = GetLastError();
    if (code == ERROR_OPERATION_ABORTED) {
      if (interrupted) return ErrClosed;
      if (timed_out) return ErrTimeout;
    }
    if (IsPipeEnd(code)) return write ? LastError("write") : ErrEOF;
    return LastError(write ? "write" : "read");
  }
  return done;
}

core::Result<size_t> PipeFile::Read(void* buffer, size_t size) {
  if (size == 0) return size_t{0};
  DWORD want = static_cast<DWORD>(std::min<size_t>(size, 1u << 20));
  ASSIGN_OR_RETURN(DWORD n, Transfer(false, buffer, want));
  if (n == 0) return ErrEOF;
  return static_cast<size_t>(n);
}

core::Result<size_t> PipeFile::Write(const void* data, size_t size) {
  size_t done = 0;
  while (done < size) {
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(size - done, 1u << 20));
    ASSIGN_OR_RETURN(
        DWORD n, Transfer(true, const_cast<char*>(static_cast<const char*>(data)) + done, chunk));
    done += n;
  }
  return done;
}

void PipeFile::Interrupt() { SetEvent(cancel_event_.get()); }
void PipeFile::ClearInterrupt() { ResetEvent(cancel_event_.get()); }

core::Status PipeFile::Close() {
  if (!handle_) return ErrClosed;
  handle_.reset();
  return core::Ok();
}

core::Status PipeFile::SetReadDeadline(std::optional<Clock::time_point> t) {
  std::lock_guard lock(mu_);
  read_deadline_ = t;
  return core::Ok();
}

core::Status PipeFile::SetWriteDeadline(std::optional<Clock::time_point> t) {
  std::lock_guard lock(mu_);
  write_deadline_ = t;
  return core::Ok();
}

core::Result<std::unique_ptr<PipeListener>> PipeListener::Listen(const std::string& path,
                                                                 const std::string& sddl) {
  std::unique_ptr<PipeListener> l(new PipeListener(path, sddl));
  ASSIGN_OR_RETURN(l->connect_event_, NewEvent(true));
  ASSIGN_OR_RETURN(l->close_event_, NewEvent(true));
  ASSIGN_OR_RETURN(l->instance_, l->NewInstance(true));
  return l;
}

PipeListener::~PipeListener() = default;

core::Result<Handle> PipeListener::NewInstance(bool first) {
  ASSIGN_OR_RETURN(WString name, core::Utf8ToUtf16Z(path_));
  SECURITY_ATTRIBUTES sa{sizeof(SECURITY_ATTRIBUTES), nullptr, FALSE};
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (!sddl_.empty()) {
    ASSIGN_OR_RETURN(WString wide, core::Utf8ToUtf16Z(sddl_));
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(wide.c_str(), SDDL_REVISION_1, &sd,
                                                              nullptr)) {
      return LastError("ConvertStringSecurityDescriptorToSecurityDescriptor");
    }
    sa.lpSecurityDescriptor = sd;
  }
  DWORD open_mode = PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED;
  if (first) open_mode |= FILE_FLAG_FIRST_PIPE_INSTANCE;
  HANDLE h =
      CreateNamedPipeW(name.c_str(), open_mode,
                       PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
                       PIPE_UNLIMITED_INSTANCES, 0, 0, 0, sd != nullptr ? &sa : nullptr);
  core::Error error = h == INVALID_HANDLE_VALUE ? LastError("open " + path_) : core::Error("");
  if (sd != nullptr) LocalFree(sd);
  if (h == INVALID_HANDLE_VALUE) return error;
  return Handle(h);
}

core::Result<std::unique_ptr<PipeFile>> PipeListener::Accept() {
  if (closed_) return ErrClosed;
  if (!instance_) {
    ASSIGN_OR_RETURN(instance_, NewInstance(false));
  }
  OVERLAPPED ov{};
  ov.hEvent = connect_event_.get();
  BOOL ok = ConnectNamedPipe(instance_.get(), &ov);
  DWORD code = ok ? ERROR_SUCCESS : GetLastError();
  if (code == ERROR_IO_PENDING) {
    HANDLE waits[] = {connect_event_.get(), close_event_.get()};
    DWORD w = WaitForMultipleObjects(2, waits, FALSE, INFINITE);
    if (w != WAIT_OBJECT_0) CancelIoEx(instance_.get(), &ov);
    DWORD n;
    code = GetOverlappedResult(instance_.get(), &ov, &n, TRUE) ? ERROR_SUCCESS : GetLastError();
  } else if (code == ERROR_PIPE_CONNECTED) {
    code = ERROR_SUCCESS;
  }
  if (closed_) {
    instance_.reset();
    return ErrClosed;
  }
  if (code != ERROR_SUCCESS) {
    SetLastError(code);
    core::Error error = LastError("accept " + path_);
    // A broken instance is dropped; the next Accept makes a fresh one.
    instance_.reset();
    return error;
  }
  Handle connected = std::move(instance_);
  // The next client finds an instance waiting while this one is served.
  auto next = NewInstance(false);
  if (next.ok()) instance_ = std::move(*next);
  return PipeFile::Wrap(connected.release());
}

core::Status PipeListener::Close() {
  if (closed_.exchange(true)) return ErrClosed;
  SetEvent(close_event_.get());
  return core::Ok();
}

}  // namespace pipeio
