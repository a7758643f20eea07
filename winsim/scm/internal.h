// What the files of the service control manager share: its handle objects, the service table's
// values, the service folders and the wire of the control socket.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "winsim/core/handles.h"
#include "winsim/scm/scm.h"
#include "winsim/security/security.h"

namespace winsim::scm::internal {

// Windows' default descriptors: every signed-in account may connect to the manager and query a
// service; starting, stopping, changing and deleting are for administrators and the system.
inline constexpr char kManagerSddl[] =
    "D:(A;;CC;;;AU)(A;;CCLCRPRC;;;IU)(A;;CCLCRPRC;;;SU)(A;;CCLCRPWPRC;;;SY)(A;;KA;;;BA)";
inline constexpr char kServiceSddl[] =
    "D:(A;;CCLCSWRPWPDTLOCRRC;;;SY)(A;;CCDCLCSWRPWPDTLOCRSDRCWDWO;;;BA)"
    "(A;;CCLCSWLOCRRC;;;IU)(A;;CCLCSWLOCRRC;;;SU)";

inline constexpr GenericMappingTable kManagerMapping = {
    STANDARD_RIGHTS_READ | SC_MANAGER_ENUMERATE_SERVICE | SC_MANAGER_QUERY_LOCK_STATUS,
    STANDARD_RIGHTS_WRITE | SC_MANAGER_CREATE_SERVICE | SC_MANAGER_MODIFY_BOOT_CONFIG,
    STANDARD_RIGHTS_EXECUTE | SC_MANAGER_CONNECT | SC_MANAGER_LOCK, SC_MANAGER_ALL_ACCESS};
inline constexpr GenericMappingTable kServiceMapping = {
    STANDARD_RIGHTS_READ | SERVICE_QUERY_CONFIG | SERVICE_QUERY_STATUS | SERVICE_INTERROGATE |
        SERVICE_ENUMERATE_DEPENDENTS,
    STANDARD_RIGHTS_WRITE | SERVICE_CHANGE_CONFIG,
    STANDARD_RIGHTS_EXECUTE | SERVICE_START | SERVICE_STOP | SERVICE_PAUSE_CONTINUE |
        SERVICE_USER_DEFINED_CONTROL,
    SERVICE_ALL_ACCESS};

class ManagerObject : public Object {
 public:
  explicit ManagerObject(ACCESS_MASK granted) : granted_(granted) {}
  ACCESS_MASK granted() const { return granted_; }

 private:
  ACCESS_MASK granted_;
};

class ServiceObject : public Object {
 public:
  ServiceObject(std::string name, DWORD type, ACCESS_MASK granted)
      : name_(std::move(name)), type_(type), granted_(granted) {}
  const std::string& name() const { return name_; }
  DWORD type() const { return type_; }
  ACCESS_MASK granted() const { return granted_; }

 private:
  std::string name_;
  DWORD type_;
  ACCESS_MASK granted_;
};

std::string Lower(std::string_view s);
bool EqualFold(std::string_view a, std::string_view b);

// Sets the last error and gives FALSE.
BOOL Fail(DWORD code);

// The service's key below HKEY_LOCAL_MACHINE.
std::u16string ServiceKey(std::string_view name);
// The service's "Type" value: a key without one is not a service (Windows skips it too).
std::optional<DWORD> ServiceType(std::string_view name);
std::optional<DWORD> ServiceDword(std::string_view name, const char16_t* value);
std::optional<std::string> ServiceText(std::string_view name, const char16_t* value);
// The names of every service of the table, as their keys are written.
std::vector<std::string> ServiceNames();

// A value of HKLM\SYSTEM\CurrentControlSet\Control, a DWORD or a text holding a number.
std::optional<DWORD> ControlValue(const char16_t* value);

// A service marked for deletion ("DeleteFlag") is removed once it no longer runs; true when the
// entry is gone (or was never there).
bool ReapIfDeleted(std::string_view name);
// Removes the entry, its folder and its stored password.
void RemoveService(std::string_view name);

// Whether process `pid` runs (a zombie does not), and is the one that started at `start_time`
// when that is known.
bool ProcessAlive(DWORD pid, uint64_t start_time);

std::filesystem::path StateFile(std::string_view name);
std::filesystem::path LaunchFile(std::string_view name);
std::filesystem::path ControlSocketPath(std::string_view name);

// The service's folder, made (or taken back from a link or another owner) for `owner`. Root.
core::Status PrepareServiceDir(std::string_view name, uid_t owner);

struct Launch {
  DWORD pid = 0;
  uint64_t start_time = 0;
};
core::Status WriteLaunch(std::string_view name, const Launch& launch);
std::optional<Launch> ReadLaunch(std::string_view name);

// Where an account's service password is kept: readable by root alone, as LSA keeps it.
std::filesystem::path SecretFile(std::string_view name);
core::Status StorePassword(std::string_view name, std::string_view password);
std::optional<std::string> StoredPassword(std::string_view name);

// The control socket's exchange: the client sends the control code (4 bytes); the dispatcher
// answers the handler's result (4 bytes) and the service's status.
struct ControlReply {
  DWORD result = 0;
  SERVICE_STATUS status{};
};

std::chrono::milliseconds ControlTimeout();

// Reads exactly `size` bytes; false at an end or an error first.
bool ReadExactly(int fd, void* data, size_t size);

// What StartServiceW writes on the start channel: the service's name and the further arguments
// of its ServiceMain.
std::string StartMessage(const std::vector<std::string>& strings);

}  // namespace winsim::scm::internal
