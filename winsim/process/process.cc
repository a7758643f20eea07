#include "winsim/process/process.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <optional>

#include "core/utf.h"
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
  ProcessObject(DWORD pid, DWORD access, std::optional<std::string> image)
      : pid_(pid), access_(access), image_(std::move(image)) {}
  DWORD pid() const { return pid_; }
  DWORD access() const { return access_; }
  const std::optional<std::string>& image() const { return image_; }

 private:
  const DWORD pid_;
  const DWORD access_;
  const std::optional<std::string> image_;  // unset: Linux refused to show it
};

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
    return std::make_shared<ProcessObject>(GetCurrentProcessId(), kKnownAccess,
                                           ReadImage(getpid()));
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
  return ProcessHandleInfo{object->pid(), object->access()};
}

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
  if ((desired_access & winsim::kFullQueryAccess) != 0 && geteuid() != 0 &&
      st.st_uid != geteuid()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  auto object = std::make_shared<winsim::ProcessObject>(
      process_id, desired_access, winsim::ReadImage(static_cast<pid_t>(process_id)));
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
