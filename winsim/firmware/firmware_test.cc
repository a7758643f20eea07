#include "winsim/firmware/firmware.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "winsim/core/kernel.h"
#include "winsim/firmware/api.h"
#include "winsim/testing/temp_machine.h"

namespace winsim {
namespace {

void WriteFile(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

const std::vector<uint8_t> kTable = {1, 5, 0x34, 0x12, 1, 'A', 0, 0, 127, 4, 0, 0, 0, 0};

TEST(FirmwareTable, ServesFixtureWithSizeQueryFirst) {
  testing::TempMachine machine;
  auto raw = MakeRawSmbios(3, 4, kTable);
  WriteFile(SmbiosFixturePath(), raw);

  SetLastError(0);
  UINT needed = GetSystemFirmwareTable(kRsmbSignature, 0, nullptr, 0);
  EXPECT_EQ(needed, raw.size());
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));

  std::vector<uint8_t> small(needed - 1, 0xee);
  EXPECT_EQ(GetSystemFirmwareTable(kRsmbSignature, 0, small.data(), needed - 1), needed);
  EXPECT_EQ(small, std::vector<uint8_t>(needed - 1, 0xee)) << "a short buffer is left alone";

  std::vector<uint8_t> buffer(needed);
  SetLastError(0);
  EXPECT_EQ(GetSystemFirmwareTable(kRsmbSignature, 0, buffer.data(), needed), needed);
  EXPECT_EQ(GetLastError(), 0u);
  EXPECT_EQ(buffer, raw);
  EXPECT_EQ(buffer[1], 3);
  EXPECT_EQ(buffer[4], kTable.size());
}

TEST(FirmwareTable, RefusesOtherProviders) {
  testing::TempMachine machine;
  WriteFile(SmbiosFixturePath(), MakeRawSmbios(3, 0, kTable));
  SetLastError(0);
  EXPECT_EQ(GetSystemFirmwareTable(0x41435049 /* 'ACPI' */, 0, nullptr, 0), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_FUNCTION));
}

TEST(FirmwareTable, BuildsRawBlobFromSysfs) {
  testing::TempMachine machine;
  struct Case {
    const char* name;
    std::vector<uint8_t> entry;
    uint8_t major, minor, revision;
  };
  std::vector<uint8_t> sm(0x1f, 0);
  std::memcpy(sm.data(), "_SM_", 4);
  sm[6] = 2;
  sm[7] = 8;
  sm[0x1e] = 0x28;
  std::vector<uint8_t> sm3(0x18, 0);
  std::memcpy(sm3.data(), "_SM3_", 5);
  sm3[7] = 3;
  sm3[8] = 2;
  sm3[9] = 1;
  for (const Case& c : {Case{"32-bit", sm, 2, 8, 0x28}, Case{"64-bit", sm3, 3, 2, 1}}) {
    SCOPED_TRACE(c.name);
    auto dir = machine.root() / "sys" / c.name;
    WriteFile(dir / "smbios_entry_point", c.entry);
    WriteFile(dir / "DMI", kTable);
    auto raw = RawSmbiosFromSysfs(dir);
    ASSERT_TRUE(raw.ok()) << raw.error().text();
    ASSERT_EQ(raw->size(), 8 + kTable.size());
    EXPECT_EQ((*raw)[1], c.major);
    EXPECT_EQ((*raw)[2], c.minor);
    EXPECT_EQ((*raw)[3], c.revision);
    EXPECT_EQ(std::vector<uint8_t>(raw->begin() + 8, raw->end()), kTable);
  }
}

TEST(FirmwareTable, SysfsFailuresCarryWindowsCodes) {
  testing::TempMachine machine;
  auto missing = RawSmbiosFromSysfs(machine.root() / "none");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().windows_code(), static_cast<uint32_t>(ERROR_NOT_FOUND));

  auto dir = machine.root() / "bad";
  WriteFile(dir / "smbios_entry_point", {'_', 'X', 'X', '_'});
  WriteFile(dir / "DMI", kTable);
  auto bad = RawSmbiosFromSysfs(dir);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().windows_code(), static_cast<uint32_t>(ERROR_INVALID_DATA));
}

}  // namespace
}  // namespace winsim
