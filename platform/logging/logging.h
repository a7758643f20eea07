// The process's log: one file per program, rotated by size, with a level read from the
// setting "LogLevel" at every line, so a change of the setting reaches every running program
// at its next line.
//
//   logging::Infof("User %s logged on", user);
//   logging::Error("unable to open key:", err);
//
// Each line records the file and line of the statement that logged it.
#pragma once

#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/format.h"
#include "core/result.h"

namespace logging {

// Where a log call stands in the source: the caller's file and line, taken at the call as
// SourceLocation does (which clang 14, used for the fuzz build, lacks).
struct SourceLocation {
  static constexpr SourceLocation current(const char* file = __builtin_FILE(),
                                          unsigned line = __builtin_LINE()) {
    return SourceLocation{file, line};
  }
  constexpr const char* file_name() const { return file; }
  constexpr unsigned line() const { return line_no; }

  const char* file;
  unsigned line_no;
};

enum class Level : int {
  kTrace = 0,
  kDebug = 1,
  kInfo = 2,
  kWarn = 3,
  kError = 4,
  kDisabled = 5,
};

// The level of a "LogLevel" text, exactly as "TRACE", "DEBUG", "INFO", "WARN", "ERROR",
// "DISABLED" are written; none for any other text.
std::optional<Level> LevelFromName(std::string_view name);

// Where the settings are read from: given a setting's name, its text value or an error. The
// settings store installs itself here; until then no setting is found and the default level
// applies.
using SettingSource = std::function<core::Result<std::string>(std::string_view name)>;
void SetSettingSource(SettingSource source);

// Whether the current token is an enabled member of Administrators (an error when that cannot
// be told). Chooses the per-computer log folder over the per-user one.
using AdminCheck = std::function<core::Result<bool>()>;
void SetAdminCheck(AdminCheck check);

// The level in force now: "LogLevel" when it names a level, else the build's default.
Level CurrentLevel();

// Starts (or restarts) logging of this process into `file_name` in the log folder.
void Initialize(std::string_view file_name);
// Stops logging into the file; later lines go to standard error.
void Shutdown();
// Rotates the current log file now; true when that succeeded.
bool RotateLog();

std::string GetSystemLogPath();
std::string GetUserLogPath();

// The rotation limit of the next Initialize (100 MB unless a test sets a smaller one), and
// the pause between attempts at the service lock (1 s).
void SetRotationLimitForTesting(uint64_t bytes);
void SetLockRetryPauseForTesting(std::chrono::milliseconds pause);

namespace internal {

// Text literals travel as pointers: the formatter's null test of a pointer is meaningless
// for an array, and the optimiser says so.
template <typename T>
decltype(auto) Decay(const T& v) {
  if constexpr (std::is_array_v<T>) {
    return static_cast<const std::remove_extent_t<T>*>(v);
  } else {
    return (v);
  }
}

// A value together with the position of the statement that logs it: the first value of a
// plain print carries the caller's position in, without a macro.
class Located {
 public:
  template <typename T>
  Located(const T& value, SourceLocation loc = SourceLocation::current())
      : value_(&value), make_(&Make<T>), loc_(loc) {}
  core::FormatArg Arg() const { return make_(value_); }
  const SourceLocation& loc() const { return loc_; }

 private:
  template <typename T>
  static core::FormatArg Make(const void* v) {
    return core::format_internal::MakeArg(Decay(*static_cast<const T*>(v)));
  }
  const void* value_;
  core::FormatArg (*make_)(const void*);
  SourceLocation loc_;
};

// A format text together with the position of the statement that logs it.
class LocatedFormat {
 public:
  template <typename S>
  requires std::is_convertible_v<const S&, std::string_view> LocatedFormat(
      const S& format, SourceLocation loc = SourceLocation::current())
      : format_(format), loc_(loc) {}
  std::string_view format() const { return format_; }
  const SourceLocation& loc() const { return loc_; }

 private:
  std::string_view format_;
  SourceLocation loc_;
};

bool Enabled(Level level);
void Write(Level level, const SourceLocation& loc, std::string_view message);
// The values joined as a plain print joins them: a blank between two neighbours unless one
// of them is a text.
std::string Join(std::span<const core::FormatArg> args);

template <typename... Rest>
void Print(Level level, const Located& first, const Rest&... rest) {
  if (!Enabled(level)) return;
  const std::array<core::FormatArg, 1 + sizeof...(Rest)> args{
      first.Arg(), core::format_internal::MakeArg(Decay(rest))...};
  Write(level, first.loc(), Join(args));
}

template <typename... Args>
void Printf(Level level, const LocatedFormat& format, const Args&... args) {
  if (!Enabled(level)) return;
  Write(level, format.loc(), core::Format(format.format(), Decay(args)...));
}

}  // namespace internal

// The ten line operations. None fails; a line that cannot be written is lost.
#define OSTREL_LOGGING_EMPTY_PRINT(Name, level)                      \
  inline void Name(SourceLocation loc = SourceLocation::current()) { \
    if (internal::Enabled(level)) internal::Write(level, loc, "");   \
  }
OSTREL_LOGGING_EMPTY_PRINT(Trace, Level::kTrace)
OSTREL_LOGGING_EMPTY_PRINT(Debug, Level::kDebug)
OSTREL_LOGGING_EMPTY_PRINT(Info, Level::kInfo)
OSTREL_LOGGING_EMPTY_PRINT(Warn, Level::kWarn)
OSTREL_LOGGING_EMPTY_PRINT(Error, Level::kError)
#undef OSTREL_LOGGING_EMPTY_PRINT

template <typename... Rest>
void Trace(const internal::Located& first, const Rest&... rest) {
  internal::Print(Level::kTrace, first, rest...);
}
template <typename... Rest>
void Debug(const internal::Located& first, const Rest&... rest) {
  internal::Print(Level::kDebug, first, rest...);
}
template <typename... Rest>
void Info(const internal::Located& first, const Rest&... rest) {
  internal::Print(Level::kInfo, first, rest...);
}
template <typename... Rest>
void Warn(const internal::Located& first, const Rest&... rest) {
  internal::Print(Level::kWarn, first, rest...);
}
template <typename... Rest>
void Error(const internal::Located& first, const Rest&... rest) {
  internal::Print(Level::kError, first, rest...);
}

template <typename... Args>
void Tracef(const internal::LocatedFormat& format, const Args&... args) {
  internal::Printf(Level::kTrace, format, args...);
}
template <typename... Args>
void Debugf(const internal::LocatedFormat& format, const Args&... args) {
  internal::Printf(Level::kDebug, format, args...);
}
template <typename... Args>
void Infof(const internal::LocatedFormat& format, const Args&... args) {
  internal::Printf(Level::kInfo, format, args...);
}
template <typename... Args>
void Warnf(const internal::LocatedFormat& format, const Args&... args) {
  internal::Printf(Level::kWarn, format, args...);
}
template <typename... Args>
void Errorf(const internal::LocatedFormat& format, const Args&... args) {
  internal::Printf(Level::kError, format, args...);
}

}  // namespace logging
