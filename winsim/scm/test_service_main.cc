// winsim_test_service MODE [PIPE]: a service program for the tests of the service control
// manager, one behaviour per mode:
//   normal    reports running (stop and shutdown accepted), serves PIPE when given, stops
//   stubborn  as normal, but after a stop or shutdown it stays stop-pending for good
//   noconnect never connects to the manager
//   quit      ends before connecting
//   exit      ends right after reporting running
// Run from a console it ends with the dispatcher's error as its status.
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>

#include "core/utf.h"
#include "winsim/core/kernel.h"
#include "winsim/pipes/api.h"
#include "winsim/scm/api.h"

namespace {

std::string mode;
std::u16string pipe_name;
SERVICE_STATUS_HANDLE status_handle = nullptr;
std::mutex mu;
std::condition_variable cond;
bool stop_asked = false;
HANDLE stop_event = nullptr;

void Report(DWORD state, DWORD accepted) {
  SERVICE_STATUS s{SERVICE_WIN32_OWN_PROCESS, state, accepted, 0, 0, 0, 0};
  SetServiceStatus(status_handle, &s);
}

DWORD WINAPI Handler(DWORD control, DWORD, LPVOID, LPVOID) {
  switch (control) {
    case SERVICE_CONTROL_STOP:
    case SERVICE_CONTROL_SHUTDOWN: {
      Report(SERVICE_STOP_PENDING, 0);
      std::lock_guard lock(mu);
      stop_asked = true;
      cond.notify_all();
      if (stop_event != nullptr) SetEvent(stop_event);
      return NO_ERROR;
    }
    case SERVICE_CONTROL_INTERROGATE:
      return NO_ERROR;
  }
  return ERROR_CALL_NOT_IMPLEMENTED;
}

// Accepts clients of the pipe (and lets each go at once) until the stop.
void ServePipe() {
  HANDLE connected = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  for (;;) {
    HANDLE pipe =
        CreateNamedPipeW(pipe_name.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                         PIPE_TYPE_BYTE, PIPE_UNLIMITED_INSTANCES, 4096, 4096, 0, nullptr);
    if (pipe == INVALID_HANDLE_VALUE) return;
    OVERLAPPED ov{};
    ov.hEvent = connected;
    ResetEvent(connected);
    BOOL ok = ConnectNamedPipe(pipe, &ov);
    if (!ok && GetLastError() == ERROR_IO_PENDING) {
      HANDLE waits[2] = {connected, stop_event};
      DWORD which = WaitForMultipleObjects(2, waits, FALSE, INFINITE);
      if (which != WAIT_OBJECT_0) {
        CancelIoEx(pipe, &ov);
        CloseHandle(pipe);
        break;
      }
    }
    DisconnectNamedPipe(pipe);
    CloseHandle(pipe);
  }
  CloseHandle(connected);
}

void WINAPI ServiceMain(DWORD, LPWSTR*) {
  status_handle = RegisterServiceCtrlHandlerExW(u"winsim_test_service", Handler, nullptr);
  if (status_handle == nullptr) return;
  stop_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  Report(SERVICE_RUNNING, SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN);
  if (mode == "exit") _exit(0);
  if (!pipe_name.empty()) ServePipe();
  std::unique_lock lock(mu);
  cond.wait(lock, [] { return stop_asked; });
  if (mode == "stubborn") {
    cond.wait(lock, [] { return false; });
  }
  lock.unlock();
  Report(SERVICE_STOPPED, 0);
}

}  // namespace

int main(int argc, char** argv) {
  mode = argc > 1 ? argv[1] : "normal";
  if (argc > 2) pipe_name = core::Utf8ToUtf16(argv[2]);
  if (mode == "quit") return 3;
  if (mode == "noconnect") {
    for (;;) pause();
  }
  std::u16string name = u"winsim_test_service";
  SERVICE_TABLE_ENTRYW table[] = {{name.data(), ServiceMain}, {nullptr, nullptr}};
  if (!StartServiceCtrlDispatcherW(table)) {
    return GetLastError() == ERROR_FAILED_SERVICE_CONTROLLER_CONNECT ? 63 : 1;
  }
  return 0;
}
