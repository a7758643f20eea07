#include "winsim/init/init.h"

#include <sys/stat.h>
#include <unistd.h>

#include "core/format.h"
#include "winsim/accounts/accounts.h"
#include "winsim/certstore/certstore.h"
#include "winsim/core/machine.h"
#include "winsim/dpapi/dpapi.h"
#include "winsim/eventlog/eventlog.h"

namespace winsim {
namespace {

core::Status MakeMachine(const InitOptions& options) {
  const auto& root = RootPath();
  std::error_code ec;
  std::filesystem::create_directories(root, ec);
  if (ec) return core::Errorf("creating %s: %s", root.string(), ec.message());
  if (chmod(root.c_str(), 0755) != 0) return core::Errorf("setting the mode of %s", root.string());
  // The accounts come first: the elevation group they define owns what the Administrators may
  // change in the folders and hives that follow.
  RETURN_IF_ERROR(InitAccounts(options));
  RETURN_IF_ERROR(InitLayout(options));
  RETURN_IF_ERROR(InitRegistry(options));
  RETURN_IF_ERROR(InitEventLog());
  // The data-protection folder and the local system account's key are made now: an account
  // that got there first could otherwise hold the system's key name for good.
  RETURN_IF_ERROR(InitDpapi());
  RETURN_IF_ERROR(certstore::InitCertStore(options));
  return core::Ok();
}

// What a failed InitMachine made goes again: the root was absent or empty before.
void RemoveMade(const std::filesystem::path& root, bool root_existed) {
  std::error_code ec;
  if (!root_existed) {
    std::filesystem::remove_all(root, ec);
    return;
  }
  for (const auto& entry : std::filesystem::directory_iterator(root, ec)) {
    std::error_code ignored;
    std::filesystem::remove_all(entry.path(), ignored);
  }
}

}  // namespace

core::Status InitLayout(const InitOptions&) {
  const auto& root = RootPath();
  std::error_code ec;
  for (const char* dir : {"registry", "pipe", "C/Windows/System32/config", "C/ProgramData",
                          "C/Users/Public", "C/Program Files", "C/Windows/Temp"}) {
    std::filesystem::create_directories(root / dir, ec);
    if (ec) return core::Errorf("creating %s: %s", (root / dir).string(), ec.message());
  }
  std::filesystem::create_directories(root / "objects", ec);
  // As on Windows, any account may create a pipe or object name; the sticky bit keeps each
  // from removing another's files. (Events have folders of their own: InitEventLog.)
  if (chmod((root / "pipe").c_str(), 01777) != 0 || chmod((root / "objects").c_str(), 01777) != 0) {
    return core::Errorf("setting modes under %s failed", root.string());
  }
  // ProgramData gives the local system account and the Administrators full control and every
  // other account reading: the elevation group owns it, and setgid passes that group on to
  // what is made inside, as the folder's inheritable entries do on Windows.
  auto egid = accounts::ElevationGid();
  if (!egid.ok()) return egid.error().Wrap("the elevation group: " + egid.error().text());
  const auto program_data = root / "C/ProgramData";
  if (chown(program_data.c_str(), 0, *egid) != 0 || chmod(program_data.c_str(), 02775) != 0) {
    return core::Errorf("setting the owner of %s failed", program_data.string());
  }
  return core::Ok();
}

core::Status InitMachine(const InitOptions& options) {
  // The machine's local system account is uid 0, and its files are given to other accounts.
  if (geteuid() != 0) {
    return core::Error(
        "a machine is made by root only (its local system account is uid 0); run it with sudo");
  }
  const auto& root = RootPath();
  std::error_code ec;
  const bool existed = std::filesystem::exists(root, ec);
  if (existed && !std::filesystem::is_empty(root, ec)) {
    return core::Errorf("machine root %s is not empty", root.string());
  }
  core::Status st = MakeMachine(options);
  if (!st.ok()) RemoveMade(root, existed);
  return st;
}

}  // namespace winsim
