// `winsim sc query NAME`: sc.exe's query form and output over the stand-in's service control
// manager, with the caller's own identity. The exit status is the Windows error, as sc.exe's.
// `winsim sc shutdown`: the machine shuts down (root only): SHUTDOWN to each running service
// that accepts it, and the wait for them to stop.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "core/utf.h"
#include "winsim/core/kernel.h"
#include "winsim/scm/api.h"
#include "winsim/scm/scm.h"
#include "winsim/tool/commands.h"

namespace winsim::tool {
namespace {

int Usage() {
  std::fprintf(stderr, "usage: winsim sc query NAME | winsim sc shutdown\n");
  return 2;
}

int Failed(const char* call) {
  DWORD code = GetLastError();
  char16_t text[512] = {};
  FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, text,
                 512, nullptr);
  std::printf("[SC] %s FAILED %u:\n\n%s\n", call, static_cast<unsigned>(code),
              core::Utf16ZToUtf8(text).c_str());
  return static_cast<int>(code);
}

std::string TypeText(DWORD type) {
  switch (type & ~static_cast<DWORD>(SERVICE_INTERACTIVE_PROCESS)) {
    case SERVICE_KERNEL_DRIVER:
      return "KERNEL_DRIVER";
    case SERVICE_FILE_SYSTEM_DRIVER:
      return "FILE_SYSTEM_DRIVER";
    case SERVICE_WIN32_OWN_PROCESS:
      return "WIN32_OWN_PROCESS";
    case SERVICE_WIN32_SHARE_PROCESS:
      return "WIN32_SHARE_PROCESS";
  }
  return "UNKNOWN";
}

int ShutdownCommand() {
  if (geteuid() != 0) {
    std::fprintf(stderr, "winsim sc shutdown: only root shuts the machine down\n");
    return static_cast<int>(ERROR_ACCESS_DENIED);
  }
  for (const std::string& line : scm::ShutdownServices()) std::printf("[SC] %s\n", line.c_str());
  return 0;
}

}  // namespace

int ScCommand(const Args& args) {
  if (args.size() == 1 && args[0] == "shutdown") return ShutdownCommand();
  if (args.size() != 2 || args[0] != "query") return Usage();
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  if (manager == nullptr) return Failed("OpenSCManager");
  std::u16string name = core::Utf8ToUtf16(args[1]);
  SC_HANDLE service = OpenServiceW(manager, name.c_str(), SERVICE_QUERY_STATUS);
  if (service == nullptr) {
    int rc = Failed("EnumQueryServicesStatus:OpenService");
    CloseServiceHandle(manager);
    return rc;
  }
  SERVICE_STATUS_PROCESS status{};
  DWORD needed = 0;
  BOOL ok = QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<LPBYTE>(&status),
                                 sizeof(status), &needed);
  int rc = ok ? 0 : Failed("QueryServiceStatusEx");
  CloseServiceHandle(service);
  CloseServiceHandle(manager);
  if (!ok) return rc;
  std::string accepts =
      status.dwControlsAccepted & SERVICE_ACCEPT_STOP ? "STOPPABLE" : "NOT_STOPPABLE";
  accepts +=
      status.dwControlsAccepted & SERVICE_ACCEPT_PAUSE_CONTINUE ? ", PAUSABLE" : ", NOT_PAUSABLE";
  accepts += status.dwControlsAccepted & SERVICE_ACCEPT_SHUTDOWN ? ", ACCEPTS_SHUTDOWN"
                                                                 : ", IGNORES_SHUTDOWN";
  std::printf("\nSERVICE_NAME: %s\n", args[1].c_str());
  std::printf("        TYPE               : %-3x %s\n", static_cast<unsigned>(status.dwServiceType),
              TypeText(status.dwServiceType).c_str());
  std::printf("        STATE              : %-3u %s\n",
              static_cast<unsigned>(status.dwCurrentState), scm::StateName(status.dwCurrentState));
  std::printf("                                (%s)\n", accepts.c_str());
  std::printf("        WIN32_EXIT_CODE    : %u  (0x%x)\n",
              static_cast<unsigned>(status.dwWin32ExitCode),
              static_cast<unsigned>(status.dwWin32ExitCode));
  std::printf("        SERVICE_EXIT_CODE  : %u  (0x%x)\n",
              static_cast<unsigned>(status.dwServiceSpecificExitCode),
              static_cast<unsigned>(status.dwServiceSpecificExitCode));
  std::printf("        CHECKPOINT         : 0x%x\n", static_cast<unsigned>(status.dwCheckPoint));
  std::printf("        WAIT_HINT          : 0x%x\n", static_cast<unsigned>(status.dwWaitHint));
  std::printf("        PID                : %u\n", static_cast<unsigned>(status.dwProcessId));
  return 0;
}

}  // namespace winsim::tool
