#include "agent/service/service.h"

#include <atomic>

#include "core/utf.h"
#include "platform/auditing/auditing.h"
#include "platform/logging/logging.h"
#include "platform/win32.h"

namespace agent::service {

Service::~Service() {
  if (run_task_.joinable()) run_task_.join();
  if (agent_task_.joinable()) agent_task_.join();
}

core::Status Service::Start(bool interactive) {
  logging::Initialize("ostrel.log");
  auditing::Initialize();
  logging::Infof("Starting up, interactive: %v", interactive);
  agent = make_agent_();
  run_task_ = std::thread(&Service::run, this);
  return core::Ok();
}

void Service::run() {
  logging::Infof("Running via %v.", kPlatformName);
  if (auto st = agent->initialize(); !st.ok()) {
    logging::Errorf("Service initialization error: %v", st.error());
    return;
  }
  agent_task_ = std::thread([this] { (void)agent->run(); });
  std::unique_lock lock(mu_);
  exit_.wait(lock, [this] { return exit_closed_; });
}

core::Status Service::Stop() {
  logging::Info("Stop called, closing exit channel");
  {
    std::lock_guard lock(mu_);
    exit_closed_ = true;
  }
  exit_.notify_all();
  if (run_task_.joinable()) run_task_.join();
  core::Status st = agent ? agent->shutdown() : core::Ok();
  // The agent's run ends once its listener is closed.
  if (agent_task_.joinable()) agent_task_.join();
  return st;
}

namespace {

constexpr DWORD kStartFailed = 1;
constexpr DWORD kStopFailed = 2;

// What the manager's threads share with ServiceMain; one service per process.
struct Hosted {
  std::string name;
  Service* service = nullptr;
  SERVICE_STATUS_HANDLE status_handle = nullptr;
  std::mutex mu;  // guards stop_asked
  std::condition_variable cond;
  bool stop_asked = false;
  SERVICE_STATUS status{SERVICE_WIN32_OWN_PROCESS, SERVICE_START_PENDING, 0, 0, 0, 0, 0};
};
Hosted* hosted = nullptr;

void Report(DWORD state, DWORD accepted, DWORD exit_code = NO_ERROR, DWORD specific = 0) {
  std::lock_guard lock(hosted->mu);
  hosted->status.dwCurrentState = state;
  hosted->status.dwControlsAccepted = accepted;
  hosted->status.dwWin32ExitCode = exit_code;
  hosted->status.dwServiceSpecificExitCode = specific;
  SetServiceStatus(hosted->status_handle, &hosted->status);
}

DWORD WINAPI HandlerEx(DWORD control, DWORD, LPVOID, LPVOID) {
  switch (control) {
    case SERVICE_CONTROL_INTERROGATE:
      return NO_ERROR;
    case SERVICE_CONTROL_STOP:
    case SERVICE_CONTROL_SHUTDOWN: {
      Report(SERVICE_STOP_PENDING, 0);
      std::lock_guard lock(hosted->mu);
      hosted->stop_asked = true;
      hosted->cond.notify_all();
      return NO_ERROR;
    }
  }
  return ERROR_CALL_NOT_IMPLEMENTED;
}

void WINAPI ServiceMain(DWORD, LPWSTR*) {
  WString name = core::Utf8ToUtf16(hosted->name);
  hosted->status_handle = RegisterServiceCtrlHandlerExW(name.c_str(), HandlerEx, nullptr);
  if (hosted->status_handle == nullptr) return;
  Report(SERVICE_START_PENDING, 0);
  if (!hosted->service->Start(false).ok()) {
    Report(SERVICE_STOPPED, 0, ERROR_SERVICE_SPECIFIC_ERROR, kStartFailed);
    return;
  }
  Report(SERVICE_RUNNING, SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN);
  {
    std::unique_lock lock(hosted->mu);
    hosted->cond.wait(lock, [] { return hosted->stop_asked; });
  }
  if (!hosted->service->Stop().ok()) {
    Report(SERVICE_STOPPED, 0, ERROR_SERVICE_SPECIFIC_ERROR, kStopFailed);
    return;
  }
  Report(SERVICE_STOPPED, 0);
}

std::mutex console_mu;
std::condition_variable console_cond;
bool console_interrupted = false;

BOOL WINAPI OnConsoleCtrl(DWORD type) {
  if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT) return FALSE;
  std::lock_guard lock(console_mu);
  console_interrupted = true;
  console_cond.notify_all();
  return TRUE;
}

core::Status RunFromConsole(Service& service) {
  SetConsoleCtrlHandler(OnConsoleCtrl, TRUE);
  RETURN_IF_ERROR(service.Start(true));
  {
    std::unique_lock lock(console_mu);
    console_cond.wait(lock, [] { return console_interrupted; });
  }
  return service.Stop();
}

}  // namespace

core::Status RunService(const std::string& name, Service& service) {
  Hosted state;
  state.name = name;
  state.service = &service;
  hosted = &state;
  WString wide = core::Utf8ToUtf16(name);
  SERVICE_TABLE_ENTRYW table[] = {{wide.data(), ServiceMain}, {nullptr, nullptr}};
  BOOL ok = StartServiceCtrlDispatcherW(table);
  DWORD code = ok ? NO_ERROR : GetLastError();
  if (!ok && code == ERROR_FAILED_SERVICE_CONTROLLER_CONNECT) {
    // No service control manager started this process: a console run.
    auto st = RunFromConsole(service);
    hosted = nullptr;
    return st;
  }
  hosted = nullptr;
  if (!ok) return core::Errorf("the service dispatcher failed: %d", code);
  return core::Ok();
}

}  // namespace agent::service
