#include "settings/installation.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

#include "core/format.h"
#include "platform/brand/brand.h"
#include "platform/common/native_path.h"
#include "platform/random/random.h"
#include "platform/winapi/winapi.h"

namespace settings {
namespace {

constexpr char kMagic[4] = {'O', 'S', 'K', '1'};
constexpr size_t kFileSize = 4 + 32 + 16 * 8;

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) close(fd);
  }
};

core::Error ErrnoError(int err) {
  if (err == EACCES || err == EPERM) return winapi::SystemError(ERROR_ACCESS_DENIED);
  if (err == ENOENT) return winapi::SystemError(ERROR_FILE_NOT_FOUND);
  return core::Errorf("installation secrets: %s", std::strerror(err));
}

// Only the local system account may own and write the file; a file that others can read or
// that someone else made is not trusted.
core::Result<InstallationSecrets> ReadTrusted(int fd) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return ErrnoError(errno);
  if (!S_ISREG(st.st_mode) || st.st_uid != 0 || (st.st_mode & 077) != 0 ||
      st.st_size != static_cast<off_t>(kFileSize)) {
    return core::Error("installation secrets: the file is not protected as it must be");
  }
  std::vector<uint8_t> buf(kFileSize);
  size_t got = 0;
  while (got < buf.size()) {
    ssize_t n = read(fd, buf.data() + got, buf.size() - got);
    if (n <= 0) return core::Error("installation secrets: short file");
    got += static_cast<size_t>(n);
  }
  if (std::memcmp(buf.data(), kMagic, 4) != 0) {
    return core::Error("installation secrets: unknown format");
  }
  InstallationSecrets s;
  std::memcpy(s.sharedKey.data(), buf.data() + 4, 32);
  for (size_t i = 0; i < 16; ++i)
    std::memcpy(s.desBuiltinKeys[i].data(), buf.data() + 36 + 8 * i, 8);
  return s;
}

}  // namespace

std::string InstallationSecretsPath() {
  return "C:\\ProgramData\\" + std::string(brand::COMPANY) + "\\Installation\\secrets.bin";
}

core::Result<InstallationSecrets> LoadInstallationSecrets() {
  const std::filesystem::path file = common::NativePath(InstallationSecretsPath());
  for (int attempt = 0; attempt < 2; ++attempt) {
    Fd existing{open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC)};
    if (existing.fd >= 0) return ReadTrusted(existing.fd);
    if (errno != ENOENT) return ErrnoError(errno);
    // Only an administrator's process makes them.
    if (geteuid() != 0) return winapi::SystemError(ERROR_ACCESS_DENIED);
    std::error_code ec;
    std::filesystem::create_directories(file.parent_path(), ec);
    if (ec) return ErrnoError(ec.value());
    if (chmod(file.parent_path().c_str(), 0700) != 0) return ErrnoError(errno);
    std::vector<uint8_t> buf(kMagic, kMagic + 4);
    buf.resize(kFileSize);
    RETURN_IF_ERROR(rng::SecureRandomBytes(buf.data() + 4, kFileSize - 4));
    std::string tmp = (file.parent_path() / "secrets.XXXXXX").string();
    Fd out{mkostemp(tmp.data(), O_CLOEXEC)};
    if (out.fd < 0) return ErrnoError(errno);
    bool ok = fchmod(out.fd, 0600) == 0 &&
              write(out.fd, buf.data(), buf.size()) == static_cast<ssize_t>(buf.size()) &&
              fsync(out.fd) == 0;
    int link_errno = 0;
    if (ok && link(tmp.c_str(), file.c_str()) != 0) link_errno = errno;
    unlink(tmp.c_str());
    std::fill(buf.begin(), buf.end(), 0);
    if (!ok) return core::Error("installation secrets: writing the file failed");
    if (link_errno != 0 && link_errno != EEXIST) return ErrnoError(link_errno);
    // Made here or by a process that got there first: read what is in place.
  }
  return core::Error("installation secrets: the file keeps disappearing");
}

}  // namespace settings
