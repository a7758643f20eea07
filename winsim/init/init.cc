#include "winsim/init/init.h"

#include <sys/stat.h>
#include <unistd.h>

#include "core/format.h"
#include "winsim/certstore/certstore.h"
#include "winsim/core/machine.h"
#include "winsim/dpapi/dpapi.h"

namespace winsim {

core::Status InitLayout(const InitOptions&) {
  const auto& root = RootPath();
  std::error_code ec;
  if (std::filesystem::exists(root, ec) && !std::filesystem::is_empty(root, ec)) {
    return core::Errorf("machine root %s is not empty", root.string());
  }
  for (const char* dir : {"registry", "pipe", "C/Windows/System32/config", "C/ProgramData",
                          "C/Users/Public", "C/Program Files", "C/Windows/Temp"}) {
    std::filesystem::create_directories(root / dir, ec);
    if (ec) return core::Errorf("creating %s: %s", (root / dir).string(), ec.message());
  }
  std::filesystem::create_directories(root / "eventlog", ec);
  std::filesystem::create_directories(root / "objects", ec);
  // As on Windows, any account may create a pipe or object name or report an event; the
  // sticky bit keeps each from removing another's files.
  if (chmod((root / "pipe").c_str(), 01777) != 0 || chmod((root / "objects").c_str(), 01777) != 0 ||
      chmod((root / "eventlog").c_str(), 01777) != 0 || chmod(root.c_str(), 0755) != 0) {
    return core::Errorf("setting modes under %s failed", root.string());
  }
  return core::Ok();
}

core::Status InitMachine(const InitOptions& options) {
  RETURN_IF_ERROR(InitLayout(options));
  RETURN_IF_ERROR(InitRegistry(options));
  RETURN_IF_ERROR(InitAccounts(options));
  // The data-protection key folder belongs to root; made now, so that an account's first use
  // of data protection does not depend on root having used it before.
  if (geteuid() == 0 && !EnsureDpapiDir())
    return core::Error("making the data-protection folder failed");
  RETURN_IF_ERROR(certstore::InitCertStore(options));
  return core::Ok();
}

}  // namespace winsim
