#include "winsim/process/process.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>

#include "core/utf.h"
#include "winsim/core/fork.h"
#include "winsim/core/handles.h"
#include "winsim/core/kernel.h"
#include "winsim/core/machine.h"
#include "winsim/process/api.h"

namespace winsim {
namespace {

constexpr DWORD kFullQueryAccess = PROCESS_QUERY_INFORMATION | PROCESS_VM_READ;
// Rights of the process object that this stand-in knows of; others are refused.
constexpr DWORD kKnownAccess = kFullQueryAccess | PROCESS_QUERY_LIMITED_INFORMATION;
constexpr DWORD kMaximumAllowed = 0x02000000;

class ProcessObject : public Object {
 public:
  ProcessObject(DWORD pid, DWORD access, std::optional<std::string> image,
                std::optional<ProcessCredentials> credentials)
      : pid_(pid),
        access_(access),
        image_(std::move(image)),
        credentials_(std::move(credentials)) {}
  DWORD pid() const { return pid_; }
  DWORD access() const { return access_; }
  const std::optional<std::string>& image() const { return image_; }
  const std::optional<ProcessCredentials>& credentials() const { return credentials_; }

 private:
  const DWORD pid_;
  const DWORD access_;
  const std::optional<std::string> image_;               // unset: Linux refused to show it
  const std::optional<ProcessCredentials> credentials_;  // unset: no single account
};

// The records of this process's pipe peers. A forked child starts with none, its pipe ends
// being its own; the parent's registry, and its lock as another thread may have held it at the
// fork, stay behind untouched. (The lock is not taken around the fork: pipe ends make records
// under the pipes' dispatcher lock, which the pipes' own fork handler takes.)
struct PeerRegistry {
  std::mutex mu;
  std::vector<const PeerProcessRecord*> records;  // oldest first
};
PeerRegistry* g_peers = new PeerRegistry;
void PeersAtForkChild() { RemakeInChild(g_peers); }
[[maybe_unused]] const bool g_peers_atfork = [] {
  AddForkHandlers(kForkRankLeaf, {nullptr, nullptr, PeersAtForkChild});
  return true;
}();

struct PeerFacts {
  ProcessCredentials credentials;
  std::optional<std::string> image;
};

std::optional<PeerFacts> RecordedPeer(pid_t pid) {
  std::lock_guard lock(g_peers->mu);
  auto& r = g_peers->records;
  for (auto it = r.rbegin(); it != r.rend(); ++it) {
    if ((*it)->pid() == pid) return PeerFacts{(*it)->credentials(), (*it)->image()};
  }
  return std::nullopt;
}

// The real, effective, saved and file-system ids of a "Uid:" or "Gid:" status line, when all
// four agree; a process in the middle of a set-user-id program has no one account.
std::optional<long> SingleId(const std::string& rest) {
  std::istringstream fields(rest);
  long ids[4];
  for (long& id : ids) {
    if (!(fields >> id)) return std::nullopt;
  }
  if (ids[1] != ids[0] || ids[2] != ids[0] || ids[3] != ids[0]) return std::nullopt;
  return ids[0];
}

// The account of process `pid` as /proc shows it now; none when it ended or its ids differ.
std::optional<ProcessCredentials> CredentialsNow(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::optional<long> uid, gid;
  bool uid_seen = false, gid_seen = false;
  ProcessCredentials out;
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("Uid:", 0) == 0) {
      uid_seen = true;
      uid = SingleId(line.substr(4));
    } else if (line.rfind("Gid:", 0) == 0) {
      gid_seen = true;
      gid = SingleId(line.substr(4));
    } else if (line.rfind("Groups:", 0) == 0) {
      std::istringstream fields(line.substr(7));
      long g = 0;
      while (fields >> g) out.groups.push_back(static_cast<gid_t>(g));
    }
  }
  if (!uid_seen || !gid_seen || !uid || !gid) return std::nullopt;
  out.uid = static_cast<uid_t>(*uid);
  out.gid = static_cast<gid_t>(*gid);
  return out;
}

ProcessCredentials OwnCredentials() {
  ProcessCredentials out{geteuid(), getegid(), {}};
  int n = getgroups(0, nullptr);
  if (n > 0) {
    out.groups.resize(static_cast<size_t>(n));
    n = getgroups(n, out.groups.data());
    out.groups.resize(n > 0 ? static_cast<size_t>(n) : 0);
  }
  return out;
}

std::optional<std::string> ReadImage(pid_t pid) {
  std::string link = "/proc/" + std::to_string(pid) + "/exe";
  std::string target(4096, '\0');
  ssize_t n = readlink(link.c_str(), target.data(), target.size());
  if (n <= 0) return std::nullopt;
  target.resize(static_cast<size_t>(n));
  return WindowsPathForLinuxPath(target);
}

// The process object a handle stands for; the current-process pseudo handle is this process
// with every right.
std::shared_ptr<ProcessObject> ProcessOfHandle(HANDLE process) {
  if (process == GetCurrentProcess()) {
    return std::make_shared<ProcessObject>(GetCurrentProcessId(), kKnownAccess, ReadImage(getpid()),
                                           OwnCredentials());
  }
  return LookupHandleAs<ProcessObject>(process);
}

std::string Backslashes(std::string s) {
  for (char& c : s) {
    if (c == '/') c = '\\';
  }
  return s;
}

}  // namespace

std::optional<ProcessHandleInfo> ProcessHandleInfoOf(HANDLE process) {
  auto object = ProcessOfHandle(process);
  if (object == nullptr) return std::nullopt;
  return ProcessHandleInfo{object->pid(), object->access(), object->credentials()};
}

PeerProcessRecord::PeerProcessRecord(pid_t pid, ProcessCredentials credentials,
                                     std::optional<std::string> image)
    : pid_(pid), credentials_(std::move(credentials)), image_(std::move(image)) {
  std::lock_guard lock(g_peers->mu);
  g_peers->records.push_back(this);
}

PeerProcessRecord::~PeerProcessRecord() {
  std::lock_guard lock(g_peers->mu);
  auto& r = g_peers->records;
  r.erase(std::remove(r.begin(), r.end(), this), r.end());
}

std::optional<std::string> ProcessImageNow(pid_t pid) { return ReadImage(pid); }

std::string WindowsPathForLinuxPath(const std::filesystem::path& linux_path) {
  std::error_code ec;
  auto drive = std::filesystem::weakly_canonical(RootPath() / "C", ec);
  if (!ec) {
    auto rel = linux_path.lexically_relative(drive);
    if (!rel.empty() && *rel.begin() != "..") {
      return rel == "." ? "C:\\" : "C:\\" + Backslashes(rel.string());
    }
  }
  return "Z:" + Backslashes(linux_path.string());
}

}  // namespace winsim

extern "C" {

HANDLE WINAPI OpenProcess(DWORD desired_access, BOOL /*inherit_handle*/, DWORD process_id) {
  if (desired_access & winsim::kMaximumAllowed) desired_access = winsim::kKnownAccess;
  if (process_id == 0 || (desired_access & ~winsim::kKnownAccess) != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  struct stat st {};
  std::string dir = "/proc/" + std::to_string(process_id);
  // A pid that names a thread rather than a process is not a process id here either.
  std::string status_path = dir + "/task/" + std::to_string(process_id);
  if (stat(dir.c_str(), &st) != 0 || access(status_path.c_str(), F_OK) != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const pid_t pid = static_cast<pid_t>(process_id);
  // A pipe peer is what the kernel recorded when the connection was made; another process is
  // what /proc shows now.
  std::optional<winsim::ProcessCredentials> credentials;
  std::optional<std::string> image;
  if (auto peer = winsim::RecordedPeer(pid)) {
    credentials = std::move(peer->credentials);
    image = peer->image ? std::move(peer->image) : winsim::ReadImage(pid);
  } else {
    credentials = winsim::CredentialsNow(pid);
    image = winsim::ReadImage(pid);
  }
  if ((desired_access & winsim::kFullQueryAccess) != 0 && geteuid() != 0 &&
      (st.st_uid != geteuid() || !credentials || credentials->uid != geteuid())) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  auto object = std::make_shared<winsim::ProcessObject>(process_id, desired_access,
                                                        std::move(image), std::move(credentials));
  return winsim::InsertHandle(std::move(object));
}

DWORD WINAPI GetProcessId(HANDLE process) {
  auto object = winsim::ProcessOfHandle(process);
  if (object == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  return object->pid();
}

BOOL WINAPI QueryFullProcessImageNameW(HANDLE process, DWORD flags, LPWSTR exe_name, PDWORD size) {
  if (flags != 0 || exe_name == nullptr || size == nullptr) {
    // Native (device) paths are not served.
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  auto object = winsim::ProcessOfHandle(process);
  if (object == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if ((object->access() & (PROCESS_QUERY_INFORMATION | PROCESS_QUERY_LIMITED_INFORMATION)) == 0 ||
      !object->image()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  std::u16string wide = core::Utf8ToUtf16(*object->image());
  if (*size < wide.size() + 1) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  std::memcpy(exe_name, wide.data(), wide.size() * sizeof(WCHAR));
  exe_name[wide.size()] = 0;
  *size = static_cast<DWORD>(wide.size());
  return TRUE;
}

DWORD WINAPI GetModuleFileNameW(HMODULE module, LPWSTR file_name, DWORD size) {
  if (module != nullptr) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return 0;
  }
  auto image = winsim::ReadImage(getpid());
  if (!image) {
    SetLastError(ERROR_GEN_FAILURE);
    return 0;
  }
  if (file_name == nullptr && size > 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::u16string wide = core::Utf8ToUtf16(*image);
  if (wide.size() + 1 > size) {
    if (size > 0) {
      std::memcpy(file_name, wide.data(), (size - 1) * sizeof(WCHAR));
      file_name[size - 1] = 0;
    }
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return size;
  }
  std::memcpy(file_name, wide.data(), wide.size() * sizeof(WCHAR));
  file_name[wide.size()] = 0;
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(wide.size());
}

DWORD WINAPI GetModuleFileNameExW(HANDLE process, HMODULE module, LPWSTR file_name, DWORD size) {
  auto object = winsim::ProcessOfHandle(process);
  if (object == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  // Only the main program is a module here.
  if (module != nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  if ((object->access() & winsim::kFullQueryAccess) != winsim::kFullQueryAccess ||
      !object->image()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return 0;
  }
  if (file_name == nullptr || size == 0) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  // A name longer than the buffer is cut to size - 1 characters and terminated.
  std::u16string wide = core::Utf8ToUtf16(*object->image());
  size_t n = std::min<size_t>(wide.size(), size - 1);
  std::memcpy(file_name, wide.data(), n * sizeof(WCHAR));
  file_name[n] = 0;
  return static_cast<DWORD>(n);
}

}  // extern "C"
