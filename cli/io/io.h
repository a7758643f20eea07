// The tools' messages: results to standard output, information, warnings and errors to
// standard error, verbose lines to standard error only when the tool runs verbose; every
// message is also logged at a matching level. Checked-out passwords and other results that must
// never reach a log are printed by the tools themselves, not through these.
//
//   io::USER_INFO("Parameter successfully updated. %s", extra);
#pragma once

#include <ostream>
#include <string>
#include <string_view>

#include "core/format.h"
#include "platform/logging/logging.h"

namespace io {

// The console's verbose switch: off at start, set by a tool from its --verbose.
inline bool gVerbose = false;

// The streams written to: the process's standard output and standard error unless a test
// replaces them (null puts the process's stream back).
void SetStreams(std::ostream* out, std::ostream* err);
std::ostream& Out();
std::ostream& Err();

namespace internal {
// Writes `text` and flushes; a failed write is dropped.
void Put(std::ostream& stream, std::string_view text);
}  // namespace internal

// Writes `text` to standard output and nowhere else: for results that must never reach a log,
// such as a checked-out password.
void PrintUnlogged(std::string_view text);
// The same on standard error: for a value shown where information goes, whose logged form
// the caller writes itself (with its secrets masked).
void PrintUnloggedToErr(std::string_view text);

template <typename... Args>
void USER_DATA(const logging::internal::LocatedFormat& format, const Args&... args) {
  logging::internal::Printf(logging::Level::kDebug, format, args...);
  internal::Put(
      Out(), core::Format(std::string(format.format()) + "\n", logging::internal::Decay(args)...));
}

template <typename... Args>
void USER_INFO(const logging::internal::LocatedFormat& format, const Args&... args) {
  internal::Put(
      Err(), core::Format(std::string(format.format()) + "\n", logging::internal::Decay(args)...));
  logging::internal::Printf(logging::Level::kInfo, format, args...);
}

template <typename... Args>
void USER_WARN(const logging::internal::LocatedFormat& format, const Args&... args) {
  internal::Put(
      Err(), core::Format(std::string(format.format()) + "\n", logging::internal::Decay(args)...));
  logging::internal::Printf(logging::Level::kWarn, format, args...);
}

template <typename... Args>
void USER_ERROR(const logging::internal::LocatedFormat& format, const Args&... args) {
  internal::Put(
      Err(), core::Format(std::string(format.format()) + "\n", logging::internal::Decay(args)...));
  logging::internal::Printf(logging::Level::kError, format, args...);
}

template <typename... Args>
void USER_VERBOSE(const logging::internal::LocatedFormat& format, const Args&... args) {
  logging::internal::Printf(logging::Level::kDebug, format, args...);
  if (gVerbose) {
    internal::Put(Err(), "Verbose: " + core::Format(std::string(format.format()) + "\n",
                                                    logging::internal::Decay(args)...));
  }
}

}  // namespace io
