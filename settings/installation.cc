#include "settings/installation.h"

#include <cstring>
#include <filesystem>
#include <vector>

#include "core/format.h"
#include "platform/brand/brand.h"
#include "platform/common/native_path.h"
#include "platform/random/random.h"
#include "platform/win32.h"
#include "platform/winapi/winapi.h"
#include "platform/windows/system_file.h"
#include "platform/windows/token.h"

namespace settings {
namespace {

constexpr char kMagic[4] = {'O', 'S', 'K', '1'};
constexpr size_t kFileSize = 4 + 32 + 16 * 8;

core::Result<InstallationSecrets> Decode(const std::vector<uint8_t>& buf) {
  if (std::memcmp(buf.data(), kMagic, 4) != 0) {
    return core::Error("installation secrets: unknown format");
  }
  InstallationSecrets s;
  std::memcpy(s.sharedKey.data(), buf.data() + 4, 32);
  for (size_t i = 0; i < 16; ++i)
    std::memcpy(s.desBuiltinKeys[i].data(), buf.data() + 36 + 8 * i, 8);
  return s;
}

bool IsAbsent(const core::Error& err) {
  return err.windows_code() == static_cast<uint32_t>(ERROR_FILE_NOT_FOUND) ||
         err.windows_code() == static_cast<uint32_t>(ERROR_PATH_NOT_FOUND);
}

// A Windows error says what it is; any other failure is named as this file's.
core::Error Named(const core::Error& err) {
  if (err.windows_code()) return err;
  return core::Errorf("installation secrets: %s", err.text());
}

}  // namespace

std::string InstallationSecretsPath() {
  return "C:\\ProgramData\\" + std::string(brand::COMPANY) + "\\Installation\\secrets.bin";
}

core::Result<InstallationSecrets> LoadInstallationSecrets() {
  const std::filesystem::path file = common::NativePath(InstallationSecretsPath());
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto existing = windows::ReadSystemFile(file, kFileSize);
    if (existing.ok()) return Decode(*existing);
    if (!IsAbsent(existing.error())) return Named(existing.error());
    // Only the local system account makes them.
    ASSIGN_OR_RETURN(bool system, windows::IsLocalSystem());
    if (!system) return winapi::SystemError(ERROR_ACCESS_DENIED);
    std::vector<uint8_t> buf(kMagic, kMagic + 4);
    buf.resize(kFileSize);
    RETURN_IF_ERROR(rng::SecureRandomBytes(buf.data() + 4, kFileSize - 4));
    auto made = windows::CreateSystemFile(file, buf);
    SecureZeroMemory(buf.data(), buf.size());
    if (!made.ok()) return Named(made.error());
    // Made here or by a process that got there first: read what is in place.
  }
  return core::Error("installation secrets: the file keeps disappearing");
}

}  // namespace settings
