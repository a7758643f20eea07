#include "platform/logging/logging.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <thread>

#include "core/utf.h"
#include "platform/brand/brand.h"
#include "platform/logging/fileio/fileio.h"
#include "platform/logging/rotate_file.h"
#include "platform/win32.h"

namespace logging {
namespace {

// A debug build logs its debug lines unless "LogLevel" says otherwise.
Level DefaultLevel() { return brand::IsDebug() ? Level::kDebug : Level::kInfo; }

constexpr char kServiceLogName[] = "ostrel.log";
constexpr char kServiceLockPath[] = "\\windows\\temp\\OstrelLoggerLock";
constexpr char kLockWarning[] = "Another process may be trying to rotate ostrel log";
constexpr uint64_t kMaxSize = 100ull * 1048576;
constexpr int kMaxBackups = 5;
constexpr int kLockRetries = 5;

const std::map<std::string, Level, std::less<>>& LogLevelMap() {
  static const auto* map = new std::map<std::string, Level, std::less<>>{
      {"TRACE", Level::kTrace}, {"DEBUG", Level::kDebug}, {"INFO", Level::kInfo},
      {"WARN", Level::kWarn},   {"ERROR", Level::kError}, {"DISABLED", Level::kDisabled},
  };
  return *map;
}

class StderrOutput : public Output {
 public:
  core::Status Write(std::string_view data) override {
    std::fwrite(data.data(), 1, data.size(), stderr);
    std::fflush(stderr);
    return core::Ok();
  }
};

// One per level: a fixed prefix, the UTC date and time with microseconds and the short source
// position in front of each message, written with one write.
class LineWriter {
 public:
  LineWriter(const char* prefix, std::shared_ptr<Output> out) : prefix_(prefix), out_(out) {}

  void Output(const SourceLocation& loc, std::string_view pid, std::string_view message) {
    std::string line;
    line.reserve(64 + message.size());
    line += prefix_;
    AppendTime(line);
    std::string_view file = loc.file_name() != nullptr ? loc.file_name() : "";
    size_t sep = file.find_last_of("\\/");
    if (sep != std::string_view::npos) file.remove_prefix(sep + 1);
    unsigned line_no = loc.line();
    if (file.empty()) {
      file = "???";
      line_no = 0;
    }
    line += file;
    line += ':';
    line += std::to_string(line_no);
    line += ": ";
    line += pid;
    line += message;
    if (line.back() != '\n') line += '\n';
    (void)out_->Write(line);
  }

 private:
  static void AppendTime(std::string& line) {
    using namespace std::chrono;
    auto now = time_point_cast<microseconds>(system_clock::now());
    auto day = floor<days>(now);
    year_month_day ymd(day);
    hh_mm_ss hms(now - day);
    char buf[40];
    std::snprintf(buf, sizeof buf, "%04d/%02u/%02u %02d:%02d:%02d.%06lld ",
                  static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                  static_cast<unsigned>(ymd.day()), static_cast<int>(hms.hours().count()),
                  static_cast<int>(hms.minutes().count()), static_cast<int>(hms.seconds().count()),
                  static_cast<long long>(hms.subseconds().count()));
    line += buf;
  }

  const char* prefix_;
  std::shared_ptr<logging::Output> out_;
};

struct Writers {
  std::shared_ptr<RotatingFile> rotate_file;  // absent before Initialize and after Shutdown
  std::array<std::unique_ptr<LineWriter>, 5> lines;
};

Writers MakeWriters(std::shared_ptr<RotatingFile> file) {
  std::shared_ptr<Output> out =
      file ? std::static_pointer_cast<Output>(file) : std::make_shared<StderrOutput>();
  Writers w;
  w.rotate_file = std::move(file);
  const char* prefixes[] = {"TRACE: ", "DEBUG: ", "INFO : ", "WARN : ", "ERROR: "};
  for (size_t i = 0; i < w.lines.size(); ++i) {
    w.lines[i] = std::make_unique<LineWriter>(prefixes[i], out);
  }
  return w;
}

std::string PidText() { return core::Format("[%d] ", GetCurrentProcessId()); }

struct State {
  // logLock: serialises the writing of lines, the replacing of the writers and the shut-down.
  std::mutex log_lock;
  Writers writers = MakeWriters(nullptr);
  std::string pid = PidText();

  std::atomic<std::shared_ptr<const SettingSource>> settings;
  std::atomic<std::shared_ptr<const AdminCheck>> admin_check;

  std::mutex ostrel_lock_mu;  // guards ostrel_lock
  std::unique_ptr<fileio::FileLock> ostrel_lock;

  std::atomic<uint64_t> max_size{kMaxSize};
  std::atomic<int64_t> lock_retry_pause_ms{1000};
};

State& Global() {
  static State* state = new State;
  return *state;
}

std::string Env(const WCHAR* name) {
  DWORD n = GetEnvironmentVariableW(name, nullptr, 0);
  if (n == 0) return "";
  WString buf(n, WSTR('\0'));
  DWORD got = GetEnvironmentVariableW(name, buf.data(), n);
  if (got == 0 || got >= n) return "";
  buf.resize(got);
  return core::Utf16ToUtf8(buf);
}

// Joins with backslashes, leaving out empty elements, so an unset variable gives a path
// relative to the current folder.
std::string JoinPath(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (std::string_view p : parts) {
    if (p.empty()) continue;
    if (!out.empty() && out.back() != '\\' && out.back() != '/') out += '\\';
    out += p;
  }
  return out;
}

bool IsAdmin() {
  auto check = Global().admin_check.load();
  if (!check || !*check) return false;
  core::Result<bool> admin = (*check)();
  return admin.ok() && *admin;
}

bool GetOstrelLock() {
  State& s = Global();
  for (int attempt = 0;; ++attempt) {
    auto lock = fileio::Lock(kServiceLockPath);
    if (lock.ok()) {
      std::lock_guard guard(s.ostrel_lock_mu);
      s.ostrel_lock = std::move(*lock);
      return true;
    }
    if (!lock.error().Is(fileio::kErrAlreadyLocked) || attempt >= kLockRetries) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(s.lock_retry_pause_ms.load()));
  }
}

}  // namespace

std::optional<Level> LevelFromName(std::string_view name) {
  auto it = LogLevelMap().find(name);
  if (it == LogLevelMap().end()) return std::nullopt;
  return it->second;
}

void SetSettingSource(SettingSource source) {
  Global().settings.store(source ? std::make_shared<const SettingSource>(std::move(source))
                                 : nullptr);
}

void SetAdminCheck(AdminCheck check) {
  Global().admin_check.store(check ? std::make_shared<const AdminCheck>(std::move(check))
                                   : nullptr);
}

Level CurrentLevel() {
  auto source = Global().settings.load();
  if (!source || !*source) return DefaultLevel();
  core::Result<std::string> text = (*source)("LogLevel");
  if (!text.ok()) return DefaultLevel();
  return LevelFromName(*text).value_or(DefaultLevel());
}

std::string GetSystemLogPath() {
  return JoinPath({Env(WSTR("ProgramData")), brand::COMPANY, "Logs"});
}
std::string GetUserLogPath() {
  return JoinPath({Env(WSTR("LOCALAPPDATA")), brand::COMPANY, "Logs"});
}

void SetRotationLimitForTesting(uint64_t bytes) { Global().max_size = bytes; }
void SetLockRetryPauseForTesting(std::chrono::milliseconds pause) {
  Global().lock_retry_pause_ms = pause.count();
}

void Initialize(std::string_view file_name) {
  const SourceLocation here = SourceLocation::current();
  State& s = Global();
  std::string folder = IsAdmin() ? GetSystemLogPath() : GetUserLogPath();

  bool lock_warning = false;
  if (file_name == kServiceLogName) {
    bool held;
    {
      std::lock_guard guard(s.ostrel_lock_mu);
      held = s.ostrel_lock != nullptr;
    }
    if (!held && !GetOstrelLock()) lock_warning = true;
  }

  std::string path = folder + "/" + std::string(file_name);
  auto file = std::make_shared<RotatingFile>(RotationSettings{
      .path = path, .max_size = s.max_size.load(), .max_backups = kMaxBackups, .compress = true});
  Writers replaced = MakeWriters(file);
  {
    // Other threads may be logging: the writers change between two of their lines.
    std::lock_guard lock(s.log_lock);
    s.pid = PidText();
    std::swap(s.writers, replaced);
  }
  if (replaced.rotate_file) replaced.rotate_file->Close();

  Level level = CurrentLevel();
  if (level <= Level::kDebug) {
    internal::Write(Level::kDebug, here,
                    core::Format("Logging initialized for %s at %s", file_name, path));
  }
  if (level <= Level::kWarn && lock_warning) {
    internal::Write(Level::kWarn, here, kLockWarning);
  }
}

void Shutdown() {
  State& s = Global();
  std::lock_guard lock(s.log_lock);
  std::shared_ptr<RotatingFile> file = s.writers.rotate_file;
  s.writers = MakeWriters(nullptr);
  if (file) file->Close();
  std::lock_guard guard(s.ostrel_lock_mu);
  if (s.ostrel_lock) {
    s.ostrel_lock->Close();
    s.ostrel_lock.reset();
  }
}

bool RotateLog() {
  Info("Ostrel rotates log file as invoked by gannock");
  std::shared_ptr<RotatingFile> file;
  {
    State& s = Global();
    std::lock_guard lock(s.log_lock);
    file = s.writers.rotate_file;
  }
  bool ok = true;
  core::Status st = file ? file->Rotate() : core::Status(core::Error("logging is not started"));
  if (!st.ok()) {
    Warnf("Error in log rotation: %v", st.error());
    ok = false;
  }
  Info("New log file created by log rotation");
  return ok;
}

namespace internal {

bool Enabled(Level level) { return level >= CurrentLevel(); }

void Write(Level level, const SourceLocation& loc, std::string_view message) {
  int index = static_cast<int>(level);
  if (index < 0 || index > static_cast<int>(Level::kError)) return;
  State& s = Global();
  std::lock_guard lock(s.log_lock);
  s.writers.lines[index]->Output(loc, s.pid, message);
}

std::string Join(std::span<const core::FormatArg> args) {
  std::string out;
  bool prev_text = false;
  for (size_t i = 0; i < args.size(); ++i) {
    bool text = args[i].kind == core::FormatArg::Kind::kString;
    if (i > 0 && !text && !prev_text) out += ' ';
    out += core::FormatList("%v", args.subspan(i, 1));
    prev_text = text;
  }
  return out;
}

}  // namespace internal
}  // namespace logging
