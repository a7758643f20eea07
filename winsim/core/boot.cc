#include "winsim/core/boot.h"

#include <time.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "winsim/core/machine.h"

namespace winsim {
namespace {

unsigned long long HostUptimeMs() {
  timespec ts{};
  clock_gettime(CLOCK_BOOTTIME, &ts);
  return static_cast<unsigned long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// The host's boot id: a record from before the host's own restart means nothing now.
std::string HostBootId() {
  std::ifstream in("/proc/sys/kernel/random/boot_id");
  std::string id;
  std::getline(in, id);
  return id;
}

std::filesystem::path RecordPath() { return RootPath() / "boot"; }

}  // namespace

core::Status RecordBoot(std::chrono::milliseconds ago) {
  if (ago.count() < 0) return core::Errorf("a start cannot lie in the future");
  // The start as a point on the host's boot clock; before the host's own start it is negative.
  long long start = static_cast<long long>(HostUptimeMs()) - ago.count();
  std::filesystem::path path = RecordPath();
  std::filesystem::path temp = path;
  temp += ".new";
  {
    std::ofstream out(temp, std::ios::trunc);
    out << HostBootId() << " " << start << "\n";
    if (!out.flush()) return core::Errorf("writing %s", temp.string());
  }
  std::error_code ec;
  std::filesystem::permissions(temp, std::filesystem::perms(0644), ec);
  std::filesystem::rename(temp, path, ec);
  if (ec) return core::Errorf("writing %s: %s", path.string(), ec.message());
  return core::Ok();
}

unsigned long long MillisecondsSinceBoot() {
  unsigned long long now = HostUptimeMs();
  std::ifstream in(RecordPath());
  std::string id;
  long long start = 0;
  if (!(in >> id >> start) || id != HostBootId()) return now;
  long long since = static_cast<long long>(now) - start;
  return since < 0 ? 0 : static_cast<unsigned long long>(since);
}

}  // namespace winsim
