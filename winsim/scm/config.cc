// Creating, describing and deleting a service. The entry is the service's key in the registry's
// service table; an account's password is kept apart, readable by root alone, as LSA keeps it.
#include <optional>
#include <string>

#include "core/utf.h"
#include "winsim/accounts/accounts.h"
#include "winsim/core/kernel.h"
#include "winsim/registry/api.h"
#include "winsim/scm/api.h"
#include "winsim/scm/internal.h"
#include "winsim/scm/scm.h"

namespace winsim::scm::internal {
namespace {

std::optional<std::string> OptionalText(LPCWSTR text) {
  if (text == nullptr) return std::nullopt;
  return core::Utf16ZToUtf8(text);
}

// The account of a service: "LocalSystem" (or none), else ".\NAME" or "COMPUTER\NAME" of an
// account of this machine, as CreateServiceW takes it. Gives the name of the local account, or
// empty for the local system account; none when the account is not one.
std::optional<std::string> LocalAccountOf(std::string_view account) {
  if (account.empty() || EqualFold(account, "LocalSystem")) return std::string();
  size_t slash = account.find('\\');
  if (slash == std::string_view::npos) return std::nullopt;
  std::string_view domain = account.substr(0, slash);
  std::string_view user = account.substr(slash + 1);
  auto computer = accounts::ComputerName();
  if (!(domain == "." || (computer.ok() && EqualFold(domain, *computer)))) return std::nullopt;
  auto found = accounts::FindUser(user);
  if (!found.ok()) return std::nullopt;
  return found->name;
}

// Whether another service of the table is known by `display_name`, as its name or its display
// name.
bool DisplayNameTaken(std::string_view name, std::string_view display_name) {
  for (const std::string& other : ServiceNames()) {
    if (EqualFold(other, name) || !ServiceType(other)) continue;
    if (EqualFold(other, display_name)) return true;
    auto shown = ServiceText(other, u"DisplayName");
    if (shown && EqualFold(*shown, display_name)) return true;
  }
  return false;
}

// Sets (data) or removes (none) one value of the service's key.
LSTATUS SetServiceValue(std::string_view name, const char16_t* value, DWORD type, const void* data,
                        DWORD bytes) {
  std::u16string key_name = ServiceKey(name);
  HKEY key = nullptr;
  LSTATUS rc = RegOpenKeyExW(HKEY_LOCAL_MACHINE, key_name.c_str(), 0, KEY_SET_VALUE, &key);
  if (rc != ERROR_SUCCESS) return rc;
  rc = data == nullptr ? RegDeleteValueW(key, value)
                       : RegSetValueExW(key, value, 0, type, static_cast<const BYTE*>(data), bytes);
  RegCloseKey(key);
  return rc;
}

}  // namespace
}  // namespace winsim::scm::internal

using winsim::scm::internal::Fail;
using winsim::scm::internal::ManagerObject;
using winsim::scm::internal::ServiceObject;

extern "C" {

SC_HANDLE WINAPI CreateServiceW(SC_HANDLE manager, LPCWSTR service_name, LPCWSTR display_name,
                                DWORD desired_access, DWORD service_type, DWORD start_type,
                                DWORD error_control, LPCWSTR binary_path_name,
                                LPCWSTR /*load_order_group*/, LPDWORD tag_id,
                                LPCWSTR /*dependencies*/, LPCWSTR service_start_name,
                                LPCWSTR password) {
  namespace in = winsim::scm::internal;
  auto scm = winsim::LookupHandleAs<ManagerObject>(reinterpret_cast<HANDLE>(manager));
  if (!scm) return (Fail(ERROR_INVALID_HANDLE), nullptr);
  if ((scm->granted() & SC_MANAGER_CREATE_SERVICE) == 0)
    return (Fail(ERROR_ACCESS_DENIED), nullptr);
  if (service_name == nullptr || binary_path_name == nullptr || binary_path_name[0] == 0) {
    return (Fail(ERROR_INVALID_PARAMETER), nullptr);
  }
  // Own-process services are all the stand-in runs; a tag is for drivers.
  if ((service_type & ~static_cast<DWORD>(SERVICE_INTERACTIVE_PROCESS)) !=
          SERVICE_WIN32_OWN_PROCESS ||
      start_type > SERVICE_DISABLED || start_type < SERVICE_AUTO_START ||
      error_control > SERVICE_ERROR_NORMAL || tag_id != nullptr) {
    return (Fail(ERROR_INVALID_PARAMETER), nullptr);
  }
  std::string name = core::Utf16ZToUtf8(service_name);
  if (!winsim::scm::IsValidServiceName(name)) return (Fail(ERROR_INVALID_NAME), nullptr);
  if (!in::ReapIfDeleted(name)) {
    bool marked = in::ServiceDword(name, u"DeleteFlag").value_or(0) != 0;
    return (Fail(marked ? ERROR_SERVICE_MARKED_FOR_DELETE : ERROR_SERVICE_EXISTS), nullptr);
  }
  std::string shown = in::OptionalText(display_name).value_or(name);
  if (shown.empty()) shown = name;
  if (in::DisplayNameTaken(name, shown)) return (Fail(ERROR_DUPLICATE_SERVICE_NAME), nullptr);
  std::string account = in::OptionalText(service_start_name).value_or("");
  if (!in::LocalAccountOf(account)) return (Fail(ERROR_INVALID_SERVICE_ACCOUNT), nullptr);
  if (account.empty()) account = "LocalSystem";

  winsim::scm::ServiceEntry entry;
  entry.name = name;
  entry.display_name = shown;
  entry.image_path = core::Utf16ZToUtf8(binary_path_name);
  entry.type = service_type;
  entry.start = start_type;
  entry.error_control = error_control;
  entry.object_name = account;
  if (auto st = winsim::scm::AddServiceEntry(entry); !st.ok()) {
    return (Fail(st.error().windows_code().value_or(ERROR_ACCESS_DENIED)), nullptr);
  }
  if (!in::EqualFold(account, "LocalSystem")) {
    // Whatever the caller gave, also nothing, is what the start logs on with.
    auto st = in::StorePassword(name, in::OptionalText(password).value_or(""));
    if (!st.ok()) {
      in::RemoveService(name);
      return (Fail(ERROR_ACCESS_DENIED), nullptr);
    }
  }
  ACCESS_MASK granted = 0;
  winsim::AccessCheckSddl(*winsim::CallerToken(), in::kServiceSddl, desired_access,
                          in::kServiceMapping, &granted);
  HANDLE handle =
      winsim::InsertHandle(std::make_shared<ServiceObject>(name, service_type, granted));
  SetLastError(ERROR_SUCCESS);
  return reinterpret_cast<SC_HANDLE>(handle);
}

BOOL WINAPI ChangeServiceConfig2W(SC_HANDLE service, DWORD info_level, LPVOID info) {
  namespace in = winsim::scm::internal;
  auto svc = winsim::LookupHandleAs<ServiceObject>(reinterpret_cast<HANDLE>(service));
  if (!svc) return Fail(ERROR_INVALID_HANDLE);
  if ((svc->granted() & SERVICE_CHANGE_CONFIG) == 0) return Fail(ERROR_ACCESS_DENIED);
  if (info_level != SERVICE_CONFIG_DESCRIPTION) return Fail(ERROR_INVALID_LEVEL);
  if (info == nullptr) return Fail(ERROR_INVALID_ADDRESS);
  if (in::ServiceDword(svc->name(), u"DeleteFlag").value_or(0) != 0) {
    return Fail(ERROR_SERVICE_MARKED_FOR_DELETE);
  }
  const auto* description = static_cast<const SERVICE_DESCRIPTIONW*>(info);
  // No text leaves the description as it is; an empty one removes it.
  if (description->lpDescription == nullptr) return TRUE;
  LSTATUS rc;
  if (description->lpDescription[0] == 0) {
    rc = in::SetServiceValue(svc->name(), u"Description", REG_SZ, nullptr, 0);
    if (rc == ERROR_FILE_NOT_FOUND) rc = ERROR_SUCCESS;
  } else {
    std::u16string text = description->lpDescription;
    rc = in::SetServiceValue(svc->name(), u"Description", REG_SZ, text.c_str(),
                             static_cast<DWORD>((text.size() + 1) * sizeof(char16_t)));
  }
  if (rc != ERROR_SUCCESS) return Fail(static_cast<DWORD>(rc));
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL WINAPI DeleteService(SC_HANDLE service) {
  namespace in = winsim::scm::internal;
  auto svc = winsim::LookupHandleAs<ServiceObject>(reinterpret_cast<HANDLE>(service));
  if (!svc) return Fail(ERROR_INVALID_HANDLE);
  if ((svc->granted() & DELETE) == 0) return Fail(ERROR_ACCESS_DENIED);
  if (!in::ServiceType(svc->name())) return Fail(ERROR_SERVICE_MARKED_FOR_DELETE);
  if (in::ServiceDword(svc->name(), u"DeleteFlag").value_or(0) != 0) {
    return Fail(ERROR_SERVICE_MARKED_FOR_DELETE);
  }
  auto run = winsim::scm::CurrentRunState(svc->name());
  if (run && run->state != SERVICE_STOPPED) {
    // A running service goes once it stops.
    DWORD one = 1;
    LSTATUS rc = in::SetServiceValue(svc->name(), u"DeleteFlag", REG_DWORD, &one, sizeof(one));
    if (rc != ERROR_SUCCESS) return Fail(static_cast<DWORD>(rc));
  } else {
    in::RemoveService(svc->name());
  }
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

}  // extern "C"
