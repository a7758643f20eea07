// What the rest of the stand-in (the service dispatcher, the tool, test fixtures) needs of the
// service control manager beyond the Windows calls: writing a service's entry in the service
// table, and the record of a running service's state that the dispatcher keeps current.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "winsim/core/wintypes.h"
#include "winsim/scm/api.h"

namespace winsim::scm {

// The service table's key under HKEY_LOCAL_MACHINE.
inline constexpr char16_t kServicesKey[] = u"SYSTEM\\CurrentControlSet\\Services";

// One service's entry, as Windows' install writes it.
struct ServiceEntry {
  std::string name;
  std::string display_name;
  std::string description;
  std::string image_path;
  DWORD type = SERVICE_WIN32_OWN_PROCESS;
  DWORD start = SERVICE_AUTO_START;
  DWORD error_control = SERVICE_ERROR_NORMAL;
  std::string object_name = "LocalSystem";
};

// Writes the entry with the caller's identity (HKLM needs an administrator).
core::Status AddServiceEntry(const ServiceEntry& entry);

// A running service's state as its dispatcher reports it. A record whose process is gone counts
// as stopped: the process ended without reporting so.
struct RunState {
  DWORD state = SERVICE_STOPPED;
  DWORD pid = 0;
  DWORD controls_accepted = 0;
  DWORD win32_exit_code = 0;
  DWORD service_exit_code = 0;
  DWORD check_point = 0;
  DWORD wait_hint = 0;
};

// <root>/scm: one file per service that has reported a state, readable by every account and
// written by administrators only.
std::filesystem::path StateDir();

// Records (or replaces) the service's state; needs an administrator's token in force.
core::Status RecordRunState(std::string_view name, const RunState& state);

// The recorded state, if any, as it stands now (a dead process reads as stopped, exit code
// ERROR_PROCESS_ABORTED).
std::optional<RunState> CurrentRunState(std::string_view name);

// Whether `name` can name a service: 1 to 256 characters, no "/" or "\".
bool IsValidServiceName(std::string_view name);

// Text of a state for people ("RUNNING", "STOPPED", ...).
const char* StateName(DWORD state);

}  // namespace winsim::scm
