#include "winsim/firmware/firmware.h"

#include <algorithm>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include "core/format.h"
#include "winsim/core/kernel.h"
#include "winsim/core/machine.h"
#include "winsim/firmware/api.h"

namespace winsim {
namespace {

constexpr size_t kRawHeaderSize = 8;

core::Result<std::vector<uint8_t>> ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    int err = errno;
    uint32_t code = (err == EACCES || err == EPERM) ? ERROR_ACCESS_DENIED : ERROR_NOT_FOUND;
    return core::Error::Windows(code,
                                core::Format("reading %s: %s", path.string(), std::strerror(err)));
  }
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
}

}  // namespace

std::filesystem::path SmbiosFixturePath() { return RootPath() / "firmware" / "RSMB"; }

std::vector<uint8_t> MakeRawSmbios(uint8_t major, uint8_t minor, std::span<const uint8_t> table) {
  // Sized once and filled by copy: g++ 12 at -O3 misreads a growing insert as out of bounds.
  std::vector<uint8_t> raw(kRawHeaderSize + table.size());
  raw[0] = 0;  // not the 2.0 calling method
  raw[1] = major;
  raw[2] = minor;
  raw[3] = 0;
  uint32_t length = static_cast<uint32_t>(table.size());
  for (int i = 0; i < 4; ++i) raw[4 + i] = static_cast<uint8_t>(length >> (8 * i));
  std::copy(table.begin(), table.end(), raw.begin() + kRawHeaderSize);
  return raw;
}

core::Result<std::vector<uint8_t>> RawSmbiosFromSysfs(const std::filesystem::path& dir) {
  ASSIGN_OR_RETURN(auto entry, ReadFile(dir / "smbios_entry_point"));
  ASSIGN_OR_RETURN(auto table, ReadFile(dir / "DMI"));
  uint8_t major = 0, minor = 0, revision = 0;
  if (entry.size() >= 0x1f && std::memcmp(entry.data(), "_SM_", 4) == 0) {
    major = entry[6];
    minor = entry[7];
    revision = entry[0x1e];
  } else if (entry.size() >= 0x18 && std::memcmp(entry.data(), "_SM3_", 5) == 0) {
    major = entry[7];
    minor = entry[8];
    revision = entry[9];
  } else {
    return core::Error::Windows(ERROR_INVALID_DATA,
                                core::Format("%s: unknown SMBIOS entry point", dir.string()));
  }
  auto raw = MakeRawSmbios(major, minor, table);
  raw[3] = revision;
  return raw;
}

core::Result<std::vector<uint8_t>> MachineRawSmbios() {
  std::error_code ec;
  auto fixture = SmbiosFixturePath();
  if (std::filesystem::exists(fixture, ec)) return ReadFile(fixture);
  return RawSmbiosFromSysfs("/sys/firmware/dmi/tables");
}

}  // namespace winsim

extern "C" UINT WINAPI GetSystemFirmwareTable(DWORD provider_signature, DWORD /*table_id*/,
                                              PVOID buffer, DWORD buffer_size) {
  // Windows ignores the table identifier for the raw SMBIOS provider: there is one table.
  if (provider_signature != winsim::kRsmbSignature) {
    SetLastError(ERROR_INVALID_FUNCTION);
    return 0;
  }
  auto raw = winsim::MachineRawSmbios();
  if (!raw.ok()) {
    SetLastError(raw.error().windows_code().value_or(ERROR_NOT_FOUND));
    return 0;
  }
  UINT needed = static_cast<UINT>(raw->size());
  if (buffer == nullptr || buffer_size < needed) {
    // The size the caller needs, nothing written.
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return needed;
  }
  std::memcpy(buffer, raw->data(), raw->size());
  return needed;
}
