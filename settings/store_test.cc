#include "settings/store.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>

#include "core/utf.h"
#include "platform/brand/brand.h"
#include "platform/win32.h"
#include "settings/protect.h"
#include "settings/registry_io.h"
#include "winsim/testing/temp_machine.h"

namespace settings {
namespace {

using std::chrono::nanoseconds;
using namespace std::chrono_literals;

void PutRaw(std::string_view name, DWORD type, const std::vector<uint8_t>& data) {
  internal::RegKey key;
  ASSERT_TRUE(internal::CreateKey(constSettingsRegistryPath(), KEY_WRITE, key).ok());
  WString w = core::Utf8ToUtf16(name);
  ASSERT_EQ(
      RegSetValueExW(key.get(), w.c_str(), 0, type, data.data(), static_cast<DWORD>(data.size())),
      ERROR_SUCCESS);
}

std::vector<uint8_t> Sz(std::string_view text) {
  WString w = core::Utf8ToUtf16(text);
  w.push_back(0);
  auto* p = reinterpret_cast<const uint8_t*>(w.data());
  return std::vector<uint8_t>(p, p + w.size() * 2);
}

std::optional<internal::RawValue> Raw(std::string_view name) {
  internal::RegKey key;
  if (!internal::OpenKey(constSettingsRegistryPath(), KEY_QUERY_VALUE, key).ok()) return {};
  auto v = internal::QueryValue(key.get(), name);
  if (!v.ok()) return {};
  return *v;
}

// (stored type and data, getter, default) -> (value, error)
TEST(StoreTest, GettersOverStoredValues) {
  winsim::testing::TempMachine machine;
  enum Getter { kString, kStringDef, kInt, kIntDef, kBool, kBoolDef, kDur, kDurDef };
  struct Case {
    const char* what;
    std::optional<DWORD> type;  // none: absent
    std::vector<uint8_t> data;
    Getter getter;
    std::string want;   // the value, printed
    std::string error;  // "" none, "notfound", or a prefix of the text
  };
  const std::vector<uint8_t> dword = {1, 0, 0, 0};
  const Case cases[] = {
      {"absent text", std::nullopt, {}, kString, "", "notfound"},
      {"absent text with default", std::nullopt, {}, kStringDef, "dflt", ""},
      {"quoted text", REG_SZ, Sz("\"INFO\""), kString, "INFO", ""},
      {"expand text", REG_EXPAND_SZ, Sz("\"%TEMP%\""), kString, "%TEMP%", ""},
      {"unquoted text", REG_SZ, Sz("INFO"), kString, "", "invalid JSON"},
      {"unquoted text with default", REG_SZ, Sz("INFO"), kStringDef, "dflt", "invalid JSON"},
      {"dword as text", REG_DWORD, dword, kString, "", ""},
      {"dword as text with default", REG_DWORD, dword, kStringDef, "dflt", ""},
      {"empty text", REG_SZ, Sz(""), kStringDef, "dflt", ""},
      {"number", REG_SZ, Sz("8"), kInt, "8", ""},
      {"fraction as number", REG_SZ, Sz("8.5"), kInt, "0", "json: cannot unmarshal number 8.5"},
      {"string as number", REG_SZ, Sz("\"8\""), kIntDef, "42", "json: cannot unmarshal string"},
      {"absent number with default", std::nullopt, {}, kIntDef, "42", ""},
      {"bool", REG_SZ, Sz("true"), kBool, "true", ""},
      {"dword as bool with default", REG_DWORD, dword, kBoolDef, "true", ""},
      {"duration", REG_SZ, Sz("300000000000"), kDur, "5m0s", ""},
      {"duration text", REG_SZ, Sz("\"5m\""), kDur, "0s", "json: cannot unmarshal string"},
      {"unquoted duration", REG_SZ, Sz("5m"), kDurDef, "2m0s", "invalid JSON"},
      {"absent duration", std::nullopt, {}, kDurDef, "2m0s", ""},
      {"dword as duration", REG_DWORD, dword, kDurDef, "0s", ""},
      {"empty duration", REG_SZ, Sz(""), kDurDef, "0s", ""},
      {"zero duration", REG_SZ, Sz("0"), kDurDef, "0s", ""},
      {"text ends at NUL", REG_SZ, Sz(std::string("\"a\"\0junk", 8)), kString, "a", ""},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string name = "case" + std::to_string(n++);
    if (c.type) PutRaw(name, *c.type, c.data);
    std::string got;
    std::optional<core::Error> err;
    switch (c.getter) {
      case kString: {
        auto r = GetStringSetting(name);
        got = r.ok() ? *r : "";
        if (!r.ok()) err = r.error();
        break;
      }
      case kStringDef: {
        auto r = GetStringSettingWithDefault(name, "dflt");
        got = r.value;
        err = r.error;
        break;
      }
      case kInt: {
        auto r = GetIntSetting(name);
        got = std::to_string(r.ok() ? *r : 0);
        if (!r.ok()) err = r.error();
        break;
      }
      case kIntDef: {
        auto r = GetIntSettingWithDefault(name, 42);
        got = std::to_string(r.value);
        err = r.error;
        break;
      }
      case kBool: {
        auto r = GetBoolSetting(name);
        got = (r.ok() && *r) ? "true" : "false";
        if (!r.ok()) err = r.error();
        break;
      }
      case kBoolDef: {
        auto r = GetBoolSettingWithDefault(name, true);
        got = r.value ? "true" : "false";
        err = r.error;
        break;
      }
      case kDur: {
        auto r = GetTimeDurationSetting(name);
        got = core::FormatDuration(r.ok() ? *r : 0ns);
        if (!r.ok()) err = r.error();
        break;
      }
      case kDurDef: {
        auto r = GetTimeDurationSettingWithDefault(name, 2min);
        got = core::FormatDuration(r.value);
        err = r.error;
        break;
      }
    }
    EXPECT_EQ(got, c.want);
    if (c.error.empty()) {
      EXPECT_FALSE(err.has_value()) << err->text();
    } else if (c.error == "notfound") {
      ASSERT_TRUE(err.has_value());
      EXPECT_TRUE(err->Is(ErrSettingNotFound));
    } else {
      ASSERT_TRUE(err.has_value());
      EXPECT_FALSE(err->Is(ErrSettingNotFound));
      EXPECT_EQ(err->text().rfind(c.error, 0), 0u) << err->text();
    }
  }
}

TEST(StoreTest, NoSettingsKeyAtAll) {
  winsim::testing::TempMachine machine;
  auto r = GetStringSetting("LogLevel");
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().Is(ErrSettingNotFound));
  EXPECT_EQ(r.error().text(), "Setting not found");
  // Deleting creates the key and reports the absent value as the system's error 2.
  auto st = DeleteSetting("LogLevel", false);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().FindWindowsCode(), std::optional<uint32_t>(2));
  EXPECT_FALSE(st.error().Is(ErrSettingNotFound));
  internal::RegKey key;
  EXPECT_TRUE(internal::OpenKey(constSettingsRegistryPath(), KEY_QUERY_VALUE, key).ok());
}

TEST(StoreTest, WritesJsonTextsAndRefusesWhatCannotBeWritten) {
  winsim::testing::TempMachine machine;
  ASSERT_TRUE(SetSetting("Lab", false, std::string("R&D <lab>")).ok());
  auto raw = Raw("Lab");
  ASSERT_TRUE(raw.has_value());
  EXPECT_EQ(raw->type, static_cast<DWORD>(REG_SZ));
  EXPECT_EQ(internal::AsText(*raw), "\"R\\u0026D \\u003clab\\u003e\"");
  EXPECT_EQ(*GetStringSetting("Lab"), "R&D <lab>");

  ASSERT_TRUE(SetSetting("agent.http.timeout", false, 5min).ok());
  EXPECT_EQ(internal::AsText(*Raw("agent.http.timeout")), "300000000000");
  ASSERT_TRUE(SetSetting("Count", false, int64_t{8}).ok());
  EXPECT_EQ(*GetIntSetting("count"), 8);  // the registry ignores case in names
  ASSERT_TRUE(SetSetting("List", false, std::vector<std::string>{"a", "b"}).ok());
  std::vector<std::string> list;
  ASSERT_TRUE(GetSetting("List", false, list).ok());
  EXPECT_EQ(list, (std::vector<std::string>{"a", "b"}));

  // Invalid UTF-8 is the store's error; the earlier value stays.
  auto bad = SetSetting("Lab", false, std::string("\xff"));
  EXPECT_FALSE(bad.ok());
  EXPECT_EQ(*GetStringSetting("Lab"), "R&D <lab>");

  ASSERT_TRUE(DeleteSetting("Lab", false).ok());
  EXPECT_TRUE(GetStringSetting("Lab").error().Is(ErrSettingNotFound));
  EXPECT_EQ(DeleteSetting("Lab", false).error().FindWindowsCode(), std::optional<uint32_t>(2));
}

TEST(StoreTest, IsEnabled) {
  winsim::testing::TempMachine machine;
  struct Case {
    std::optional<DWORD> type;
    std::vector<uint8_t> data;
    bool want;
  };
  const std::vector<uint8_t> dword = {1, 0, 0, 0};
  const Case cases[] = {
      {REG_SZ, Sz("\"TRUE\""), true}, {REG_SZ, Sz("\"true\""), true},
      {REG_SZ, Sz("\"True\""), true}, {REG_SZ, Sz("\"yes\""), false},
      {REG_SZ, Sz("\"1\""), false},   {REG_SZ, Sz("\"true \""), false},
      {REG_SZ, Sz("true"), false},    {REG_DWORD, dword, false},
      {std::nullopt, {}, false},
  };
  const bool main_brand = brand::COMPANY == "Marvalen";
  for (const auto& c : cases) {
    DeleteSetting("FeatureAAPMEnabled", false).ok();
    DeleteSetting("FeatureAgentAuthEnabled", false).ok();
    if (c.type) {
      PutRaw("FeatureAAPMEnabled", *c.type, c.data);
      PutRaw("FeatureAgentAuthEnabled", *c.type, c.data);
    }
    // The password-management feature is off under the second brand whatever is stored.
    EXPECT_EQ(IsEnabled("AAPM"), c.want && main_brand);
    EXPECT_EQ(IsEnabled("AgentAuth"), c.want);
  }
}

}  // namespace
}  // namespace settings
