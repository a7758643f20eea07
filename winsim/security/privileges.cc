#include "winsim/security/privileges.h"

namespace winsim {
namespace {

struct PrivilegeEntry {
  const char* name;
  DWORD low;
  const char* description;
};

constexpr PrivilegeEntry kPrivileges[] = {
    {"SeCreateTokenPrivilege", 2, "Create a token object"},
    {"SeAssignPrimaryTokenPrivilege", 3, "Replace a process level token"},
    {"SeLockMemoryPrivilege", 4, "Lock pages in memory"},
    {"SeIncreaseQuotaPrivilege", 5, "Adjust memory quotas for a process"},
    {"SeMachineAccountPrivilege", 6, "Add workstations to domain"},
    {"SeTcbPrivilege", 7, "Act as part of the operating system"},
    {"SeSecurityPrivilege", 8, "Manage auditing and security log"},
    {"SeTakeOwnershipPrivilege", 9, "Take ownership of files or other objects"},
    {"SeLoadDriverPrivilege", 10, "Load and unload device drivers"},
    {"SeSystemProfilePrivilege", 11, "Profile system performance"},
    {"SeSystemtimePrivilege", 12, "Change the system time"},
    {"SeProfileSingleProcessPrivilege", 13, "Profile single process"},
    {"SeIncreaseBasePriorityPrivilege", 14, "Increase scheduling priority"},
    {"SeCreatePagefilePrivilege", 15, "Create a pagefile"},
    {"SeCreatePermanentPrivilege", 16, "Create permanent shared objects"},
    {"SeBackupPrivilege", 17, "Back up files and directories"},
    {"SeRestorePrivilege", 18, "Restore files and directories"},
    {"SeShutdownPrivilege", 19, "Shut down the system"},
    {"SeDebugPrivilege", 20, "Debug programs"},
    {"SeAuditPrivilege", 21, "Generate security audits"},
    {"SeSystemEnvironmentPrivilege", 22, "Modify firmware environment values"},
    {"SeChangeNotifyPrivilege", 23, "Bypass traverse checking"},
    {"SeRemoteShutdownPrivilege", 24, "Force shutdown from a remote system"},
    {"SeUndockPrivilege", 25, "Remove computer from docking station"},
    {"SeSyncAgentPrivilege", 26, "Synchronize directory service data"},
    {"SeEnableDelegationPrivilege", 27,
     "Enable computer and user accounts to be trusted for delegation"},
    {"SeManageVolumePrivilege", 28, "Perform volume maintenance tasks"},
    {"SeImpersonatePrivilege", 29, "Impersonate a client after authentication"},
    {"SeCreateGlobalPrivilege", 30, "Create global objects"},
    {"SeTrustedCredManAccessPrivilege", 31, "Access Credential Manager as a trusted caller"},
    {"SeRelabelPrivilege", 32, "Modify an object label"},
    {"SeIncreaseWorkingSetPrivilege", 33, "Increase a process working set"},
    {"SeTimeZonePrivilege", 34, "Change the time zone"},
    {"SeCreateSymbolicLinkPrivilege", 35, "Create symbolic links"},
    {"SeDelegateSessionUserImpersonatePrivilege", 36,
     "Obtain an impersonation token for another user in the same session"},
};

bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace

std::optional<LUID> PrivilegeLuid(std::string_view name) {
  // Windows matches privilege names without regard to case.
  for (const auto& p : kPrivileges) {
    if (EqualNoCase(p.name, name)) return LUID{p.low, 0};
  }
  return std::nullopt;
}

std::string PrivilegeName(LUID luid) {
  if (luid.HighPart != 0) return "";
  for (const auto& p : kPrivileges) {
    if (p.low == luid.LowPart) return p.name;
  }
  return "";
}

std::string PrivilegeDescription(std::string_view name) {
  for (const auto& p : kPrivileges) {
    if (EqualNoCase(p.name, name)) return p.description;
  }
  return "";
}

}  // namespace winsim
