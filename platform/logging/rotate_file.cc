#include "platform/logging/rotate_file.h"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <optional>
#include <vector>

#include "core/format.h"
#include "platform/common/folders.h"
#include "platform/common/private_file.h"
#include "platform/logging/fileio/native_path.h"

namespace logging {
namespace {

namespace fs = std::filesystem;
using fileio::NativePath;

constexpr char kCompressSuffix[] = ".gz";
constexpr size_t kTimestampLength = 23;  // 2006-01-02T15-04-05.000

struct SplitPath {
  std::string dir;     // with its trailing separator, or empty
  std::string prefix;  // base name without the extension, followed by "-"
  std::string ext;     // ".log"
};

SplitPath Split(std::string_view path) {
  size_t sep = path.find_last_of("\\/");
  std::string_view dir = sep == std::string_view::npos ? "" : path.substr(0, sep + 1);
  std::string_view name = sep == std::string_view::npos ? path : path.substr(sep + 1);
  size_t dot = name.rfind('.');
  std::string_view ext = dot == std::string_view::npos ? "" : name.substr(dot);
  std::string_view stem = name.substr(0, name.size() - ext.size());
  return {std::string(dir), std::string(stem) + "-", std::string(ext)};
}

std::string Timestamp(int64_t unix_millis) {
  using namespace std::chrono;
  sys_time<milliseconds> tp{milliseconds(unix_millis)};
  auto day = floor<days>(tp);
  year_month_day ymd(day);
  hh_mm_ss hms(tp - day);
  return core::Format("%04d-%02d-%02dT%02d-%02d-%02d.%03d", static_cast<int>(ymd.year()),
                      static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                      hms.hours().count(), hms.minutes().count(), hms.seconds().count(),
                      hms.subseconds().count());
}

// The time in a rotated name, or none when the text is not exactly a timestamp of ours.
std::optional<int64_t> ParseTimestamp(std::string_view t) {
  if (t.size() != kTimestampLength) return std::nullopt;
  constexpr std::string_view kShape = "dddd-dd-ddTdd-dd-dd.ddd";
  for (size_t i = 0; i < t.size(); ++i) {
    bool digit = t[i] >= '0' && t[i] <= '9';
    if (kShape[i] == 'd' ? !digit : t[i] != kShape[i]) return std::nullopt;
  }
  auto num = [&](size_t pos, size_t len) {
    int v = 0;
    for (size_t i = pos; i < pos + len; ++i) v = v * 10 + (t[i] - '0');
    return v;
  };
  using namespace std::chrono;
  year_month_day ymd{year(num(0, 4)), month(static_cast<unsigned>(num(5, 2))),
                     day(static_cast<unsigned>(num(8, 2)))};
  int h = num(11, 2), m = num(14, 2), s = num(17, 2);
  if (!ymd.ok() || h > 23 || m > 59 || s > 59) return std::nullopt;
  auto tp = sys_days(ymd) + hours(h) + minutes(m) + seconds(s) + milliseconds(num(20, 3));
  return duration_cast<milliseconds>(tp.time_since_epoch()).count();
}

// Who may read and write a log file and its compressed copies: its owner, and in a folder the
// Administrators share (the per-computer one) their group too, so that every administrator
// writes the same files. Every file is created with this mode in the call that makes it.
unsigned LogFileMode(const fs::path& file) { return common::NewFileMode(file.parent_path()); }

int64_t NowMillis() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

core::Status Compress(const fs::path& src, const fs::path& dst) {
  auto in_fd = common::OpenNoFollow(src, common::OpenHow::kReadExisting, LogFileMode(src));
  if (!in_fd.ok()) return core::Errorf("failed to open log file: %s", src.string());
  std::FILE* in = common::StreamFromDescriptor(*in_fd, "rb");
  if (in == nullptr) return core::Errorf("failed to open log file: %s", src.string());
  // The copy is made closed to others from its first byte, and never over a planted name.
  auto out_fd = common::OpenNoFollow(dst, common::OpenHow::kCreateNew, LogFileMode(dst));
  gzFile out = out_fd.ok() ? gzdopen(*out_fd, "wb") : nullptr;
  if (out == nullptr) {
    if (out_fd.ok()) common::CloseDescriptor(*out_fd);
    std::fclose(in);
    return core::Errorf("failed to open compressed log file: %s", dst.string());
  }
  std::error_code ec;
  std::vector<char> buf(64 * 1024);
  bool failed = false;
  size_t n;
  while ((n = std::fread(buf.data(), 1, buf.size(), in)) > 0) {
    if (gzwrite(out, buf.data(), static_cast<unsigned>(n)) != static_cast<int>(n)) {
      failed = true;
      break;
    }
  }
  failed = failed || std::ferror(in);
  std::fclose(in);
  failed = (gzclose(out) != Z_OK) || failed;
  if (failed) {
    fs::remove(dst, ec);
    return core::Errorf("failed to compress log file: %s", src.string());
  }
  fs::remove(src, ec);
  return core::Ok();
}

struct OldFile {
  std::string name;
  int64_t millis;
};

}  // namespace

std::string BackupName(std::string_view path, int64_t unix_millis) {
  SplitPath p = Split(path);
  return p.dir + p.prefix + Timestamp(unix_millis) + p.ext;
}

RotatingFile::RotatingFile(RotationSettings settings) : settings_(std::move(settings)) {}

RotatingFile::~RotatingFile() { Close(); }

core::Status RotatingFile::Write(std::string_view data) {
  std::lock_guard lock(mu_);
  if (data.size() > settings_.max_size) {
    return core::Errorf("write length %d exceeds maximum file size %d", data.size(),
                        settings_.max_size);
  }
  if (file_ == nullptr) RETURN_IF_ERROR(OpenExistingOrNew(data.size()));
  if (size_ + data.size() > settings_.max_size) RETURN_IF_ERROR(RotateLocked());
  size_t n = std::fwrite(data.data(), 1, data.size(), file_);
  size_ += n;
  if (n != data.size()) return core::Errorf("write %s: short write", settings_.path);
  return core::Ok();
}

core::Status RotatingFile::Rotate() {
  std::lock_guard lock(mu_);
  return RotateLocked();
}

void RotatingFile::Close() {
  {
    std::lock_guard lock(mu_);
    CloseFileLocked();
  }
  std::jthread mill;
  {
    std::lock_guard lock(mill_mu_);
    mill = std::move(mill_);
  }
  if (mill.joinable()) {
    mill.request_stop();
    mill_cv_.notify_all();
    mill.join();
  }
}

void RotatingFile::CloseFileLocked() {
  if (file_ != nullptr) std::fclose(file_);
  file_ = nullptr;
}

core::Status RotatingFile::RotateLocked() {
  CloseFileLocked();
  RETURN_IF_ERROR(OpenNew());
  RequestMill();
  return core::Ok();
}

core::Status RotatingFile::OpenExistingOrNew(size_t write_len) {
  RequestMill();
  fs::path file = NativePath(settings_.path);
  uint64_t existing = 0;
  auto fd =
      common::OpenNoFollow(file, common::OpenHow::kAppendExisting, LogFileMode(file), &existing);
  // None yet, or one this process must not write into (a link, another account's file):
  // a new file takes the name, the other is moved aside as a backup.
  if (!fd.ok()) return OpenNew();
  if (existing + write_len >= settings_.max_size) {
    common::CloseDescriptor(*fd);
    return RotateLocked();
  }
  std::FILE* fh = common::StreamFromDescriptor(*fd, "ab", /*unbuffered=*/true);  // one line, one write
  if (fh == nullptr) return OpenNew();
  file_ = fh;
  size_ = existing;
  return core::Ok();
}

core::Status RotatingFile::OpenNew() {
  fs::path file = NativePath(settings_.path);
  std::error_code ec;
  if (core::Status made = common::MakeFolders(file.parent_path()); !made.ok()) {
    return core::Errorf("can't make directories for new logfile: %v", made.error());
  }
  if (fs::exists(fs::symlink_status(file, ec))) {
    // Two rotations within one millisecond would give the same name; the later one moves
    // on to the next free millisecond rather than replace the earlier file.
    int64_t millis = NowMillis();
    std::string backup;
    for (;; ++millis) {
      backup = BackupName(settings_.path, millis);
      fs::path native = NativePath(backup);
      if (!fs::exists(fs::symlink_status(native, ec)) &&
          !fs::exists(fs::symlink_status(native.string() + kCompressSuffix, ec))) {
        break;
      }
    }
    fs::rename(file, NativePath(backup), ec);
    if (ec) return core::Errorf("can't rename log file: %s", ec.message());
  }
  auto fd = common::OpenNoFollow(file, common::OpenHow::kCreateNew, LogFileMode(file));
  if (!fd.ok()) return core::Errorf("can't open new logfile: %s", fd.error().text());
  std::FILE* fh = common::StreamFromDescriptor(*fd, "ab", /*unbuffered=*/true);
  if (fh == nullptr) {
    return core::Errorf("can't open new logfile: %s", std::generic_category().message(errno));
  }
  file_ = fh;
  size_ = 0;
  return core::Ok();
}

void RotatingFile::RequestMill() {
  if (!settings_.compress && settings_.max_backups == 0) return;
  std::lock_guard lock(mill_mu_);
  mill_pending_ = true;
  if (!mill_.joinable()) {
    mill_ = std::jthread([this](std::stop_token stop) { MillLoop(stop); });
  }
  mill_cv_.notify_all();
}

void RotatingFile::MillLoop(std::stop_token stop) {
  for (;;) {
    {
      std::unique_lock lock(mill_mu_);
      mill_cv_.wait(lock, stop, [&] { return mill_pending_; });
      // Work that is due is done before the thread ends, so a closed log leaves no
      // uncompressed rotated file behind.
      if (!mill_pending_) return;
      mill_pending_ = false;
    }
    try {
      MillRunOnce();
    } catch (...) {
      // A failing folder listing or file call loses this round only.
    }
  }
}

void RotatingFile::MillRunOnce() {
  SplitPath p = Split(settings_.path);
  fs::path dir = NativePath(p.dir.empty() ? "." : p.dir);
  std::vector<OldFile> files;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    std::error_code ec2;
    // A link is nobody's rotated file, whatever its name.
    if (!entry.is_regular_file(ec2) || entry.is_symlink(ec2)) continue;
    std::string name = entry.path().filename().string();
    if (name.rfind(p.prefix, 0) != 0) continue;
    std::string_view rest = std::string_view(name).substr(p.prefix.size());
    for (std::string suffix : {p.ext, p.ext + kCompressSuffix}) {
      if (rest.size() >= suffix.size() && rest.substr(rest.size() - suffix.size()) == suffix) {
        if (auto t = ParseTimestamp(rest.substr(0, rest.size() - suffix.size()))) {
          files.push_back({name, *t});
          break;
        }
      }
    }
  }
  std::sort(files.begin(), files.end(),
            [](const OldFile& a, const OldFile& b) { return a.millis > b.millis; });

  std::vector<OldFile> remaining;
  std::vector<std::string> preserved;
  for (const OldFile& f : files) {
    std::string base = f.name;
    if (base.ends_with(kCompressSuffix)) base.resize(base.size() - sizeof(kCompressSuffix) + 1);
    if (std::find(preserved.begin(), preserved.end(), base) == preserved.end()) {
      preserved.push_back(base);
    }
    if (settings_.max_backups > 0 &&
        preserved.size() > static_cast<size_t>(settings_.max_backups)) {
      fs::remove(dir / f.name, ec);
    } else {
      remaining.push_back(f);
    }
  }
  if (!settings_.compress) return;
  for (const OldFile& f : remaining) {
    if (f.name.ends_with(kCompressSuffix)) continue;
    (void)Compress(dir / f.name, dir / (f.name + kCompressSuffix));
  }
}

}  // namespace logging
