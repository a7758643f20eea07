#include "cli/service_status.h"

#include "core/utf.h"
#include "platform/brand/brand.h"
#include "platform/logging/logging.h"
#include "platform/win32.h"

namespace cli {
namespace {

// Closes a service control manager handle on every way out.
class ScHandle {
 public:
  explicit ScHandle(SC_HANDLE handle) : handle_(handle) {}
  ~ScHandle() {
    if (handle_ != nullptr) CloseServiceHandle(handle_);
  }
  ScHandle(const ScHandle&) = delete;
  ScHandle& operator=(const ScHandle&) = delete;
  SC_HANDLE get() const { return handle_; }

 private:
  SC_HANDLE handle_;
};

}  // namespace

std::string OstrelServiceName() { return brand::IsMarvalenAgent() ? "ostrel" : "TalvenorSvc"; }

bool CheckOstrelServiceStatus() {
  const std::string name = OstrelServiceName();
  // Connecting and querying a status are open to every account, so a non-administrator gets
  // the true answer too.
  ScHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
  if (manager.get() == nullptr) {
    logging::Debugf("Cannot connect to the service control manager: error %d",
                    static_cast<int>(GetLastError()));
    return false;
  }
  WString wide_name = core::Utf8ToUtf16(name);
  ScHandle service(OpenServiceW(manager.get(), wide_name.c_str(), SERVICE_QUERY_STATUS));
  if (service.get() == nullptr) {
    DWORD code = GetLastError();
    if (code == ERROR_SERVICE_DOES_NOT_EXIST) {
      logging::Debugf("Service %s is not installed", name);
    } else {
      logging::Debugf("Cannot open service %s: error %d", name, static_cast<int>(code));
    }
    return false;
  }
  SERVICE_STATUS_PROCESS status{};
  DWORD needed = 0;
  if (!QueryServiceStatusEx(service.get(), SC_STATUS_PROCESS_INFO,
                            reinterpret_cast<LPBYTE>(&status), sizeof(status), &needed)) {
    logging::Debugf("Cannot query the status of service %s: error %d", name,
                    static_cast<int>(GetLastError()));
    return false;
  }
  logging::Debugf("Service %s state %d", name, static_cast<int>(status.dwCurrentState));
  return status.dwCurrentState == SERVICE_RUNNING;
}

}  // namespace cli
