#include "platform/windows/smbios.h"

#include <gtest/gtest.h>

#include <fstream>

#include "winsim/firmware/firmware.h"
#include "winsim/testing/temp_machine.h"

namespace windows {
namespace {

using Bytes = std::vector<uint8_t>;

// One structure: header, formatted bytes after it, then the string set.
Bytes Structure(uint8_t type, uint16_t handle, const Bytes& formatted,
                const std::vector<std::string>& strings) {
  Bytes b = {type, static_cast<uint8_t>(4 + formatted.size()), static_cast<uint8_t>(handle),
             static_cast<uint8_t>(handle >> 8)};
  b.insert(b.end(), formatted.begin(), formatted.end());
  for (const auto& s : strings) {
    b.insert(b.end(), s.begin(), s.end());
    b.push_back(0);
  }
  if (strings.empty()) b.push_back(0);
  b.push_back(0);
  return b;
}

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// A system-information structure of 27 bytes naming four strings.
Bytes SystemInfo(uint16_t handle, const std::string& maker) {
  Bytes formatted(23, 0);
  formatted[0] = 1;  // manufacturer
  formatted[1] = 2;  // product
  formatted[2] = 3;  // version
  formatted[3] = 4;  // serial number
  formatted[4] = 9;  // a string number beyond the set
  return Structure(1, handle, formatted, {maker, "Model X", "1.2", "SN-42"});
}

const Bytes kEnd = Structure(127, 0xfeff, {}, {});

Bytes Raw(const Bytes& table, uint8_t major = 3) { return winsim::MakeRawSmbios(major, 2, table); }

std::vector<int> Types(const std::vector<SmBiosData>& list) {
  std::vector<int> types;
  for (const auto& r : list) types.push_back(r.typeVal);
  return types;
}

TEST(SmBios, WalksWellFormedTables) {
  struct Case {
    const char* name;
    Bytes table;
    std::vector<int> types;
  };
  const Case cases[] = {
      {"bios, two system structures, end",
       Concat({Structure(0, 0, {1, 2}, {"Vendor", "1.0"}), SystemInfo(1, "First"),
               SystemInfo(2, "Second"), kEnd}),
       {0, 1, 1, 127}},
      {"structure without strings then one with",
       Concat({Structure(4, 7, {1, 2, 3}, {}), SystemInfo(1, "M"), kEnd}),
       {4, 1, 127}},
      // The string set of the first ends right before a structure whose type byte is 0: the
      // walk must not read that byte as part of the set.
      {"next structure of type 0",
       Concat({SystemInfo(1, "M"), Structure(0, 3, {5}, {"V"}), kEnd}),
       {1, 0, 127}},
      {"empty table", {}, {}},
      {"end structure is listed and nothing stops before the length",
       Concat({kEnd, Structure(2, 9, {}, {"Board"})}),
       {127, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto list = ParseRawSmBios(Raw(c.table));
    ASSERT_TRUE(list.ok()) << list.error().text();
    EXPECT_EQ(Types(*list), c.types);
  }
}

TEST(SmBios, RecordFieldsAndStrings) {
  auto list = ParseRawSmBios(
      Raw(Concat({Structure(4, 0x0407, {1, 2, 3}, {}), SystemInfo(0x1234, "Maker"), kEnd})));
  ASSERT_TRUE(list.ok());
  ASSERT_EQ(list->size(), 3u);
  const SmBiosData& bare = (*list)[0];
  EXPECT_EQ(bare.handle, 0x0407u);
  EXPECT_EQ(bare.formattedContext, (Bytes{1, 2, 3}));
  EXPECT_TRUE(bare.stringList.empty());

  const SmBiosData& info = (*list)[1];
  EXPECT_EQ(info.handle, 0x1234u);
  EXPECT_EQ(info.formattedContext.size(), 23u);
  EXPECT_EQ(info.stringList, (std::vector<std::string>{"Maker", "Model X", "1.2", "SN-42"}));
  struct Field {
    size_t index;
    std::string text;
  };
  for (const Field& f : {Field{0, "Maker"}, Field{1, "Model X"}, Field{2, "1.2"}, Field{3, "SN-42"},
                         Field{4, ""} /* number above the set */, Field{5, ""} /* number 0 */,
                         Field{23, ""} /* past the area */}) {
    EXPECT_EQ(info.GetStringForField(f.index), f.text) << f.index;
  }
}

TEST(SmBios, MalformedTablesStopTheWalk) {
  const Bytes good = SystemInfo(1, "Maker");
  Bytes short_length = Structure(2, 5, {}, {"x"});
  short_length[1] = 3;
  Bytes past_end = Structure(2, 5, Bytes(10, 0), {});
  past_end[1] = 60;
  Bytes unterminated = Structure(2, 5, {1}, {"Board"});
  unterminated.resize(unterminated.size() - 2);  // neither the string's zero nor the closing one
  Bytes half_closed = Structure(2, 5, {1}, {"Board"});
  half_closed.pop_back();  // the string's zero, then the table ends
  Bytes lone_zero = Structure(2, 5, {1}, {});
  lone_zero.pop_back();  // an empty set with one zero only

  struct Case {
    const char* name;
    Bytes raw;
    std::vector<int> types;
  };
  Bytes claims_more = Raw(Concat({good, kEnd}));
  claims_more[5] = 0x10;  // the header claims 4 KiB more than there is
  Bytes claims_less = Raw(Concat({good, kEnd}));
  claims_less[4] = static_cast<uint8_t>(good.size() + 3);  // ends inside the end structure
  const Case cases[] = {
      {"length below the header", Raw(Concat({good, short_length, kEnd})), {1}},
      {"formatted area past the table", Raw(Concat({good, past_end})), {1}},
      {"string without its zero", Raw(Concat({good, unterminated})), {1}},
      {"set without its closing zero", Raw(Concat({good, half_closed})), {1}},
      {"empty set with one zero", Raw(Concat({good, lone_zero})), {1}},
      {"a partial header", Raw(Concat({good, Bytes{1, 27}})), {1}},
      {"header length beyond the data", claims_more, {1, 127}},
      {"header length inside the data", claims_less, {1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto list = ParseRawSmBios(c.raw);
    ASSERT_TRUE(list.ok()) << list.error().text();
    EXPECT_EQ(Types(*list), c.types);
  }
}

TEST(SmBios, RefusedTables) {
  struct Case {
    const char* name;
    Bytes raw;
    const char* error;
  };
  const Case cases[] = {
      {"version 1", Raw(Concat({SystemInfo(1, "M"), kEnd}), 1),
       "This sm bios version is too older."},
      {"no header", {0, 3, 0}, "The sm bios table is too short."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto list = ParseRawSmBios(c.raw);
    ASSERT_FALSE(list.ok());
    EXPECT_EQ(list.error().text(), c.error);
  }
}

void PlantFixture(const Bytes& raw) {
  std::filesystem::create_directories(winsim::SmbiosFixturePath().parent_path());
  std::ofstream(winsim::SmbiosFixturePath(), std::ios::binary)
      .write(reinterpret_cast<const char*>(raw.data()), static_cast<std::streamsize>(raw.size()));
}

TEST(SmBios, ReadsTheMachinesFirmwareTable) {
  winsim::testing::TempMachine machine;
  PlantFixture(Raw(Concat(
      {Structure(0, 0, {1}, {"Vendor"}), SystemInfo(1, "First"), SystemInfo(2, "Second"), kEnd})));
  auto all = GetAllSmBiosData();
  ASSERT_TRUE(all.ok()) << all.error().text();
  EXPECT_EQ(Types(*all), (std::vector<int>{0, 1, 1, 127}));

  auto info = GetSystemInfoBios();
  ASSERT_TRUE(info.ok());
  ASSERT_TRUE(info->has_value());
  EXPECT_EQ((*info)->GetStringForField(0), "First") << "the first of several";
  EXPECT_EQ((*info)->handle, 1u);
}

TEST(SmBios, MachineWithoutSystemInformation) {
  winsim::testing::TempMachine machine;
  PlantFixture(Raw(Concat({Structure(0, 0, {1}, {"Vendor"}), kEnd})));
  auto info = GetSystemInfoBios();
  ASSERT_TRUE(info.ok());
  EXPECT_FALSE(info->has_value());

  PlantFixture(Raw(Concat({SystemInfo(1, "M"), kEnd}), 1));
  auto old = GetSystemInfoBios();
  ASSERT_FALSE(old.ok());
  EXPECT_EQ(old.error().text(), "This sm bios version is too older.");
}

}  // namespace
}  // namespace windows
