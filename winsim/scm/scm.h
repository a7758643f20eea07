// What the rest of the stand-in (the tool, test fixtures) needs of the service control manager
// beyond the Windows calls: writing a service's entry in the service table, the record of a
// running service's state that its dispatcher keeps current, the shutdown of every service, and
// ending the services a test left running.
//
// Each service that has run has a folder <root>/scm/<name in lower case>, owned by the account
// it runs as (so that the service, and only it or an administrator, writes its record):
//   state    the state it reported last
//   launch   the process the manager started ("pid start-time"), written by the manager
//   control  the dispatcher's control socket while it runs
// A service's program is started with its start channel as descriptor 3.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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
  // The process's start time in clock ticks after boot (/proc/<pid>/stat), which tells a
  // process from a later one that got its pid; 0 when not known.
  uint64_t start_time = 0;
};

// <root>/scm: one folder per service that has run, readable by every account.
std::filesystem::path StateDir();
std::filesystem::path ServiceDir(std::string_view name);

// Records (or replaces) the service's state; needs an administrator's token in force, or the
// account that owns the service's folder (the one the service runs as).
core::Status RecordRunState(std::string_view name, const RunState& state);

// The recorded state, if any, as it stands now (a dead process reads as stopped, exit code
// ERROR_PROCESS_ABORTED).
std::optional<RunState> CurrentRunState(std::string_view name);

// Whether `name` can name a service: 1 to 256 characters, no "/" or "\".
bool IsValidServiceName(std::string_view name);

// Text of a state for people ("RUNNING", "STOPPED", ...).
const char* StateName(DWORD state);

// The start time of process `pid` (see RunState::start_time); 0 when it is gone.
uint64_t ProcessStartTime(DWORD pid);

// Sends `control` to the running service's dispatcher and waits for its answer (at most the
// control time-out) without the checks of ControlService: the manager's own road, for the
// shutdown. Gives the Windows error, 0 on success, and the status the service reported.
DWORD SendControl(std::string_view name, DWORD control, SERVICE_STATUS* status);

// Names of the services that have a folder under StateDir().
std::vector<std::string> RecordedServices();

// The machine shuts down: SHUTDOWN to each running service that accepts it, then waits for
// them to report stopped, at most "WaitToKillServiceTimeout" (20 s). Root only. Gives one
// line per service for people.
std::vector<std::string> ShutdownServices();

// Kills every service process that the manager started and that still runs (checked by pid and
// start time, so that no other process is hit), and waits until each is gone. For fixtures.
void EndServicesLeftRunning();

// How long ControlService waits for a dispatcher's answer (30 s).
void SetControlTimeoutForTesting(std::chrono::milliseconds timeout);

}  // namespace winsim::scm
