// Windows: the files' security descriptors (owner the local system account, which has full
// control; the Administrators read) through the file calls. Here: the POSIX calls on the
// machine's mapped path, where the local system account is uid 0, the Administrators are the
// group of a folder shared with them (platform/common/folders.h) and "nobody else" is a mode
// without other bits.
#include "platform/windows/system_file.h"

#include <system_error>

#include "platform/win32.h"
#include "platform/winapi/winapi.h"

#ifdef _WIN32
#include <atomic>

#include "core/format.h"
#include "core/utf.h"
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "core/format.h"
#include "platform/common/folders.h"
#endif

namespace windows {
namespace {

const core::Error ErrNotProtected = core::Error("the file is not protected as it must be");

#ifdef _WIN32

// Owned by the local system account, which has full control; the Administrators read; nothing
// inherited.
constexpr WCHAR kFileSddl[] = WSTR("O:SYD:P(A;;FA;;;SY)(A;;FR;;;BA)");
constexpr WCHAR kFolderSddl[] = WSTR("O:SYD:P(A;OICI;FA;;;SY)(A;OICI;FR;;;BA)");

// What an entry for the Administrators must not grant.
constexpr ACCESS_MASK kWriteRights = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_EA |
                                     FILE_WRITE_ATTRIBUTES | FILE_DELETE_CHILD | DELETE |
                                     WRITE_DAC | WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL;

class Handle {
 public:
  explicit Handle(HANDLE h) : h_(h) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { Close(); }
  HANDLE get() const { return h_; }
  bool ok() const { return h_ != INVALID_HANDLE_VALUE; }
  void Close() {
    if (h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
    h_ = INVALID_HANDLE_VALUE;
  }

 private:
  HANDLE h_;
};

struct LocalDescriptor {
  PSECURITY_DESCRIPTOR sd = nullptr;
  ~LocalDescriptor() {
    if (sd != nullptr) LocalFree(sd);
  }
};

core::Error LastError() { return winapi::SystemError(GetLastError()); }

core::Status MakeDescriptor(const WCHAR* sddl, LocalDescriptor& out) {
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &out.sd,
                                                            nullptr)) {
    return LastError();
  }
  return core::Ok();
}

// The owner is the local system account and every entry that grants anything grants it to
// that account, or reading to the Administrators (a missing DACL would grant everyone
// everything).
bool OnlySystemWrites(PSID owner, PACL dacl) {
  if (owner == nullptr || !IsWellKnownSid(owner, WinLocalSystemSid) || dacl == nullptr) {
    return false;
  }
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    if (!GetAce(dacl, i, &ace)) return false;
    BYTE type = static_cast<ACE_HEADER*>(ace)->AceType;
    if (type == ACCESS_DENIED_ACE_TYPE) continue;
    if (type != ACCESS_ALLOWED_ACE_TYPE) return false;
    auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    if (IsWellKnownSid(&allowed->SidStart, WinLocalSystemSid)) continue;
    if (IsWellKnownSid(&allowed->SidStart, WinBuiltinAdministratorsSid) &&
        (allowed->Mask & kWriteRights) == 0) {
      continue;
    }
    return false;
  }
  return true;
}

// The folder, made or reset to its descriptor; a link in its place is refused.
core::Status ProtectFolder(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder.parent_path(), ec);
  if (ec) return core::Errorf("%s", ec.message());
  LocalDescriptor sd;
  RETURN_IF_ERROR(MakeDescriptor(kFolderSddl, sd));
  SECURITY_ATTRIBUTES sa{sizeof(sa), sd.sd, FALSE};
  if (CreateDirectoryW(folder.c_str(), &sa)) return core::Ok();
  if (GetLastError() != ERROR_ALREADY_EXISTS) return LastError();
  Handle dir(CreateFileW(folder.c_str(), READ_CONTROL | WRITE_DAC | WRITE_OWNER,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                         nullptr));
  if (!dir.ok()) return LastError();
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(dir.get(), &info)) return LastError();
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return ErrNotProtected;
  PSID owner = nullptr;
  PACL dacl = nullptr;
  BOOL present = FALSE, defaulted = FALSE;
  if (!GetSecurityDescriptorOwner(sd.sd, &owner, &defaulted) ||
      !GetSecurityDescriptorDacl(sd.sd, &present, &dacl, &defaulted)) {
    return LastError();
  }
  DWORD rc = SetSecurityInfo(
      dir.get(), SE_FILE_OBJECT,
      OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
      owner, nullptr, dacl, nullptr);
  if (rc != ERROR_SUCCESS) return winapi::SystemError(rc);
  return core::Ok();
}

core::Status WriteAll(HANDLE h, std::span<const uint8_t> data) {
  size_t done = 0;
  while (done < data.size()) {
    DWORD n = 0;
    if (!WriteFile(h, data.data() + done, static_cast<DWORD>(data.size() - done), &n, nullptr)) {
      return LastError();
    }
    done += n;
  }
  if (!FlushFileBuffers(h)) return LastError();
  return core::Ok();
}

#else

core::Error ErrnoError(int err) {
  if (err == EACCES || err == EPERM) return winapi::SystemError(ERROR_ACCESS_DENIED);
  if (err == ENOENT) return winapi::SystemError(ERROR_FILE_NOT_FOUND);
  return core::Errorf("%s", std::strerror(err));
}

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) close(fd);
  }
};

#endif

}  // namespace

#ifdef _WIN32

core::Result<std::vector<uint8_t>> ReadSystemFile(const std::filesystem::path& file,
                                                  size_t size) {
  Handle h(CreateFileW(file.c_str(), GENERIC_READ | READ_CONTROL, FILE_SHARE_READ, nullptr,
                       OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!h.ok()) return LastError();
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(h.get(), &info)) return LastError();
  PSID owner = nullptr;
  PACL dacl = nullptr;
  LocalDescriptor sd;
  DWORD rc = GetSecurityInfo(h.get(), SE_FILE_OBJECT,
                             OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner,
                             nullptr, &dacl, nullptr, &sd.sd);
  if (rc != ERROR_SUCCESS) return winapi::SystemError(rc);
  uint64_t file_size = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  if ((info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0 ||
      !OnlySystemWrites(owner, dacl) || file_size != size) {
    return ErrNotProtected;
  }
  std::vector<uint8_t> buf(size);
  size_t got = 0;
  while (got < size) {
    DWORD n = 0;
    if (!ReadFile(h.get(), buf.data() + got, static_cast<DWORD>(size - got), &n, nullptr)) {
      return LastError();
    }
    if (n == 0) return core::Error("short file");
    got += n;
  }
  return buf;
}

core::Result<bool> CreateSystemFile(const std::filesystem::path& file,
                                    std::span<const uint8_t> data) {
  RETURN_IF_ERROR(ProtectFolder(file.parent_path()));
  LocalDescriptor sd;
  RETURN_IF_ERROR(MakeDescriptor(kFileSddl, sd));
  SECURITY_ATTRIBUTES sa{sizeof(sa), sd.sd, FALSE};
  // A candidate of this process, renamed into place without replacing.
  static std::atomic<unsigned> counter{0};
  std::filesystem::path tmp = file;
  tmp += core::Utf8ToUtf16(core::Format(".%d.%d.tmp", GetCurrentProcessId(), ++counter));
  Handle out(CreateFileW(tmp.c_str(), GENERIC_WRITE, 0, &sa, CREATE_NEW,
                         FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_WRITE_THROUGH, nullptr));
  if (!out.ok()) return LastError();
  core::Status written = WriteAll(out.get(), data);
  out.Close();
  DWORD moved = ERROR_SUCCESS;
  if (written.ok() && !MoveFileExW(tmp.c_str(), file.c_str(), MOVEFILE_WRITE_THROUGH)) {
    moved = GetLastError();
  }
  if (!written.ok() || moved != ERROR_SUCCESS) DeleteFileW(tmp.c_str());
  RETURN_IF_ERROR(written);
  if (moved == ERROR_ALREADY_EXISTS || moved == ERROR_FILE_EXISTS) return false;
  if (moved != ERROR_SUCCESS) return winapi::SystemError(moved);
  return true;
}

#else

core::Result<std::vector<uint8_t>> ReadSystemFile(const std::filesystem::path& file,
                                                  size_t size) {
  Fd in{open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC)};
  if (in.fd < 0) return ErrnoError(errno);
  struct stat st {};
  if (fstat(in.fd, &st) != 0) return ErrnoError(errno);
  // The group (the Administrators') may read; nobody but the owner writes, others get nothing.
  if (!S_ISREG(st.st_mode) || st.st_uid != 0 || (st.st_mode & 027) != 0 ||
      st.st_size != static_cast<off_t>(size)) {
    return ErrNotProtected;
  }
  std::vector<uint8_t> buf(size);
  size_t got = 0;
  while (got < buf.size()) {
    ssize_t n = read(in.fd, buf.data() + got, buf.size() - got);
    if (n <= 0) return core::Error("short file");
    got += static_cast<size_t>(n);
  }
  return buf;
}

core::Result<bool> CreateSystemFile(const std::filesystem::path& file,
                                    std::span<const uint8_t> data) {
  const std::filesystem::path folder = file.parent_path();
  RETURN_IF_ERROR(common::MakeFolders(folder));
  // The Administrators read where the folder above is shared with them (the folder itself,
  // once made, is not: its group only reads); nobody else comes in.
  const bool shared = common::SharedWithAdministrators(folder.parent_path());
  if (chmod(folder.c_str(), shared ? 02750 : 0700) != 0) return ErrnoError(errno);
  std::string tmp = (folder / (file.filename().string() + ".XXXXXX")).string();
  Fd out{mkostemp(tmp.data(), O_CLOEXEC)};
  if (out.fd < 0) return ErrnoError(errno);
  bool ok = fchmod(out.fd, shared ? 0640 : 0600) == 0 &&
            write(out.fd, data.data(), data.size()) == static_cast<ssize_t>(data.size()) &&
            fsync(out.fd) == 0;
  int link_errno = 0;
  // A hard link puts the candidate in place only where no file is.
  if (ok && link(tmp.c_str(), file.c_str()) != 0) link_errno = errno;
  unlink(tmp.c_str());
  if (!ok) return core::Error("writing the file failed");
  if (link_errno == EEXIST) return false;
  if (link_errno != 0) return ErrnoError(link_errno);
  return true;
}

#endif

}  // namespace windows
