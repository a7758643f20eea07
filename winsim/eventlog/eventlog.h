// The stand-in's event log: append-only SQLite tables in the machine root that ReportEventW
// adds to and `winsim eventlog` (and tests) read back.
//
// Every account may report events, as on Windows, but none may change another's: the local
// system account (root) writes the system's log, <root>/eventlog/events.db, made at init and
// root's alone; any other account writes a log of its own in a folder of its own under
// <root>/eventlog/accounts/ (named by its uid; should another account have taken that name
// first, "<uid>.1", "<uid>.2", ...). Nothing is opened through a link. Readers merge the logs,
// each event marked with the account whose log held it; a folder whose owner is not the uid it
// is named after is nobody's log and is not read.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"

namespace winsim {

struct EventRecord {
  int64_t record = 0;          // 1, 2, ... in the order written
  int64_t time_generated = 0;  // seconds since 1970, UTC
  std::string log;             // "Application"
  std::string source;
  uint32_t event_id = 0;
  uint16_t type = 0;  // EVENTLOG_*_TYPE
  uint16_t category = 0;
  std::vector<std::string> strings;  // UTF-8
  std::vector<uint8_t> data;
  uint32_t pid = 0;  // the writing process (not shown by Windows; helps reading tests)
  uint32_t uid = 0;  // the account whose log held the event (the stand-in's own)
};

// <root>/eventlog/events.db: the system's log.
std::filesystem::path EventLogDatabasePath();

// Makes the event log folders and the system's log (root only; part of winsim init).
core::Status InitEventLog();

// Adds one event to the calling account's log; `record`, `time_generated` and `uid` are
// assigned here.
core::Status AppendEvent(const EventRecord& event);

// The events of `log` (every log when absent), of every account, oldest first and numbered
// in that order. An event log that was never written is empty.
core::Result<std::vector<EventRecord>> ReadEventLog(const std::optional<std::string>& log = {});

// "Error", "Warning", "Information", "Audit Success", "Audit Failure", or the number.
std::string EventTypeName(uint16_t type);

}  // namespace winsim
