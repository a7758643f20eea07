// The stand-in's event log: an append-only SQLite table in the machine root that
// ReportEventW adds to and `winsim eventlog` (and tests) read back.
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
};

// <root>/eventlog/events.db
std::filesystem::path EventLogDatabasePath();

// Adds one event; `record` and `time_generated` are assigned here.
core::Status AppendEvent(const EventRecord& event);

// The events of `log` (every log when absent), oldest first. An event log that was never
// written is empty.
core::Result<std::vector<EventRecord>> ReadEventLog(const std::optional<std::string>& log = {});

// "Error", "Warning", "Information", "Audit Success", "Audit Failure", or the number.
std::string EventTypeName(uint16_t type);

}  // namespace winsim
