// Where the stand-in's firmware table comes from, for winsim itself and test fixtures.
//
// GetSystemFirmwareTable('RSMB') answers with the bytes of the fixture file
// <root>/firmware/RSMB when the machine has one, taken verbatim: the fixture is exactly what
// Windows returns, the 8-byte raw SMBIOS header (calling method, major and minor version,
// DMI revision, table length as 32-bit little-endian) followed by the structure table. A
// fixture may be inconsistent on purpose (a header length that disagrees with the data), to
// exercise readers. Without a fixture the table is built from the running Linux system's
// /sys/firmware/dmi/tables (smbios_entry_point and DMI, readable by root only).
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "core/result.h"

namespace winsim {

inline constexpr uint32_t kRsmbSignature = 0x52534d42;  // 'RSMB'

std::filesystem::path SmbiosFixturePath();

// The raw SMBIOS blob for a table: header with the table's length, then the table.
std::vector<uint8_t> MakeRawSmbios(uint8_t major, uint8_t minor, std::span<const uint8_t> table);

// Builds the raw blob from a sysfs-style folder holding smbios_entry_point and DMI. The entry
// point may be the 32-bit ("_SM_") or the 64-bit ("_SM3_") form.
core::Result<std::vector<uint8_t>> RawSmbiosFromSysfs(const std::filesystem::path& dir);

// The blob GetSystemFirmwareTable serves on this machine.
core::Result<std::vector<uint8_t>> MachineRawSmbios();

}  // namespace winsim
