#include "settings/parameters.h"

#include <gtest/gtest.h>

#include <variant>

#include "core/utf.h"
#include "errors/errors.h"
#include "platform/brand/brand.h"
#include "platform/win32.h"
#include "settings/registry_io.h"
#include "settings/store.h"
#include "winsim/testing/temp_machine.h"

namespace settings {
namespace {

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

// The stored JSON text, or "<absent>".
std::string Stored(std::string_view name) {
  internal::RegKey key;
  if (!internal::OpenKey(constSettingsRegistryPath(), KEY_QUERY_VALUE, key).ok()) {
    return "<absent>";
  }
  auto v = internal::QueryValue(key.get(), name);
  if (!v.ok()) return "<absent>";
  return internal::AsText(*v).value_or("<not text>");
}

std::string DefaultText(const ParameterValue& v) {
  if (auto* s = std::get_if<std::string>(&v)) return "\"" + *s + "\"";
  if (auto* b = std::get_if<bool>(&v)) return *b ? "true" : "false";
  if (auto* i = std::get_if<int64_t>(&v)) return std::to_string(*i);
  return std::to_string(std::get<std::chrono::nanoseconds>(v).count()) + "ns";
}

const std::string kRestart(NeedRestartAgentMsg);
constexpr const char* kNoShipDefault =
    "(default).  Please contact Marvalen if you need to modify this parameter.";

TEST(ParametersTest, TableOfKnownSettings) {
  enum : int { kInt = 1, kText = 2, kBool = 3, kDur = 4 };
  struct Entry {
    const char* key;
    int kind;
    bool visible, modifiable, secret, no_ship;
    std::string def;  // as DefaultText prints it
    bool restart;
    const char* description;
  };
  const std::string log_default = brand::IsDebug() ? "\"DEBUG\"" : "\"INFO\"";
  const Entry want[] = {
      {"OauthClientUuid", kText, false, false, false, false, "\"\"", false, "OAuth client UUID"},
      {"OauthClientID", kText, false, false, false, false, "\"\"", false, "OAuth client ID"},
      {"OauthSecret", kText, false, false, true, false, "\"\"", false, "OAuth secret"},
      {"OauthAppID", kText, false, false, false, false, "\"\"", false, "OAuth application ID"},
      {"ServiceURI", kText, true, false, false, false, "\"\"", false, "Backend service URI"},
      {"MachineName", kText, false, false, false, false, "\"\"", false,
       "Machine Name specified in wirrend command"},
      {"FQDN", kText, false, false, false, false, "\"\"", false, "FQDN"},
      {"ResourceID", kText, false, false, false, false, "\"\"", false, "ResourceID"},
      {"ResourceName", kText, false, false, false, false, "\"\"", false, "ResourceName"},
      {"FeatureAAPMEnabled", kText, false, false, false, false, "\"\"", false,
       "whether AAPM is enabled"},
      {"FeatureAgentAuthEnabled", kText, false, false, false, false, "\"\"", false,
       "whether AgentAuth is enabled"},
      {"JoinMode", kText, false, false, false, false, "\"\"", false, "How the machine is enrolled"},
      {"Owner", kText, false, false, false, false, "\"\"", false, "Owner of the machine"},
      {"OwnerId", kText, false, false, false, false, "\"\"", false, "ID for machine owner"},
      {"OwnerType", kText, false, false, false, false, "\"\"", false,
       "Whether the owner is a user or a role"},
      {"TenantId", kText, false, false, false, false, "\"\"", false, "TenantId"},
      {"MachineID", kText, false, false, false, false, "\"\"", false, "MachineID"},
      {"ProxyURL", kText, true, true, false, false, "\"\"", true, "Proxy setting"},
      {"agent.http.timeout", kDur, true, true, false, false, "120000000000ns", true,
       "HTTP timeout"},
      {"agent.cert.validate", kBool, true, true, false, true, "true", true,
       "Whether to validate server certificate"},
      {"agent.lrpc2.connect.timeout", kDur, true, true, false, true, "5000000000ns", true,
       "LRPC2 handshake connection timeout"},
      {"agent.lrpc2.receive.timeout", kDur, true, true, false, true, "300000000000ns", true,
       "LRPC2 connection receive timeout"},
      {"agent.lrpc2.send.timeout", kDur, true, true, false, true, "60000000000ns", true,
       "LRPC2 connection send timeout"},
      {"lrpc2.client.connect.timeout", kDur, true, true, false, true, "5000000000ns", true,
       "LRPC2 client handshake connection timeout"},
      {"lrpc2.client.receive.timeout", kDur, true, true, false, true, "300000000000ns", true,
       "LRPC2 client connection receive timeout"},
      {"lrpc2.client.send.timeout", kDur, true, true, false, true, "60000000000ns", true,
       "LRPC2 client connection send timeout"},
      {"wirrend.http.timeout", kDur, true, true, false, false, "300000000000ns", false,
       "Http timeout for wirrend command"},
      {"cli.hook.wirrend", kText, true, true, false, false, "\"\"", false,
       "Command to execute after enrollment succeeds"},
      {"wirrend.agent.wait.time", kDur, true, true, false, false, "3000000000ns", false,
       "Time to wait in wirrend before running the post-enroll commands"},
      {"agent.ping.timeout", kDur, true, true, false, false, "20000000000ns", true,
       "Maximum time to wait for backend response before updating connection status."},
      {"agent.online.status.refresh", kDur, true, true, false, false, "60000000000ns", false,
       "Frequency for agent to connect to backend to update connection status"},
      {"LogLevel", kText, true, true, false, false, log_default, false, "Log level for ostrel"},
  };
  EXPECT_EQ(commonParameters().size(), std::size(want));
  for (const Entry& e : want) {
    SCOPED_TRACE(e.key);
    auto it = commonParameters().find(e.key);
    ASSERT_NE(it, commonParameters().end());
    const Parameter& p = it->second;
    EXPECT_EQ(static_cast<int>(p.paramType), e.kind);
    EXPECT_EQ(p.isVisible, e.visible);
    EXPECT_EQ(p.canModify, e.modifiable);
    EXPECT_EQ(p.isSecret, e.secret);
    EXPECT_EQ(p.isNoShip, e.no_ship);
    EXPECT_TRUE(p.isSetting);
    EXPECT_EQ(DefaultText(p.defValue), e.def);
    EXPECT_EQ(p.extraMsg, e.restart ? kRestart : "");
    EXPECT_EQ(p.description, e.description);
    // The default's alternative matches the kind, so the display never shows a stray type.
    EXPECT_EQ(p.defValue.index() + 1, static_cast<size_t>(p.paramType));
  }
}

TEST(ParametersTest, LookupIsExactAndHandsOutCopies) {
  EXPECT_FALSE(GetParameter("loglevel").has_value());
  EXPECT_FALSE(GetParameter("EnableVesk").has_value());
  EXPECT_FALSE(GetParameter("").has_value());
  auto p = GetParameter("LogLevel");
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(std::get<std::string>(p->defValue), brand::IsDebug() ? "DEBUG" : "INFO");
  p->defValue = std::string("TRACE");
  p->isSecret = true;
  EXPECT_EQ(std::get<std::string>(GetParameter("LogLevel")->defValue),
            brand::IsDebug() ? "DEBUG" : "INFO");
  EXPECT_FALSE(GetParameter("LogLevel")->isSecret);

  auto maps = DEFAULT_PARAM_MAPPER().GetSupportedMaps();
  ASSERT_TRUE(maps.ok());
  ASSERT_EQ(maps->size(), 2u);
  EXPECT_EQ((*maps)[0], &commonParameters());
  EXPECT_EQ((*maps)[1], nullptr);
  auto platform = DEFAULT_PARAM_MAPPER().GetPlatformMap();
  ASSERT_TRUE(platform.ok());
  EXPECT_EQ(*platform, nullptr);
}

TEST(ParametersTest, NothingFoundGivesUnknownParameter) {
  winsim::testing::TempMachine machine;
  const std::optional<Parameter> none;
  auto error_of = [](const auto& r) {
    return r.ok() ? std::optional<core::Error>() : std::optional<core::Error>(r.error());
  };
  const std::optional<core::Error> results[] = {
      error_of(GetDisplayResult(none, "EnableVesk")),
      error_of(SetValue(none, "EnableVesk", "1")),
      error_of(Delete(none, "EnableVesk")),
      error_of(GetType(none)),
      error_of(GetDefValue(none)),
      error_of(IsNoShip(none)),
      error_of(GetExtraMsg(none)),
  };
  for (const std::optional<core::Error>& err : results) {
    ASSERT_TRUE(err.has_value());
    EXPECT_TRUE(errors::Is(*err, errors::ERR_UNKNOWN_PARAM)) << err->text();
    EXPECT_EQ(err->text(), "Unknown parameter.");
  }
  EXPECT_EQ(Stored("EnableVesk"), "<absent>");
}

// (key, stored value before, operation, argument) -> (answer, error, stored value after)
TEST(ParametersTest, ShowSetAndReset) {
  winsim::testing::TempMachine machine;
  enum Op { kShow, kSet, kReset };
  enum Err { kNone, kInternal, kReadOnly, kInteger, kBool, kDuration, kNotFound };
  struct Case {
    const char* key;
    std::optional<std::string> before;  // the stored JSON text, none: absent
    Op op;
    std::string arg;
    std::string want;  // the answer on success
    Err err;
    std::string after;  // the stored JSON text afterwards; "" = as before
  };
  const std::string dflt = " (default)";
  const std::string no_ship = std::string(" ") + kNoShipDefault;
  const Case cases[] = {
      // Showing: the default with its marker, a stored value with a trailing blank.
      {"agent.http.timeout", std::nullopt, kShow, "", "2m0s" + dflt, kNone, ""},
      {"agent.http.timeout", "90000000000", kShow, "", "1m30s ", kNone, ""},
      {"agent.lrpc2.receive.timeout", "5400000000000", kShow, "", "1h30m0s ", kNone, ""},
      {"agent.lrpc2.send.timeout", "1500000", kShow, "", "1.5ms ", kNone, ""},
      {"agent.lrpc2.send.timeout", "0", kShow, "", "0s ", kNone, ""},
      {"agent.lrpc2.connect.timeout", std::nullopt, kShow, "", "5s" + no_ship, kNone, ""},
      {"agent.cert.validate", std::nullopt, kShow, "", "true" + no_ship, kNone, ""},
      {"agent.cert.validate", "false", kShow, "", "false ", kNone, ""},
      {"ProxyURL", std::nullopt, kShow, "", "(empty string)" + dflt, kNone, ""},
      {"ProxyURL", "\"\"", kShow, "", "(empty string) ", kNone, ""},
      {"ProxyURL", "\"http://proxy:3128\"", kShow, "", "http://proxy:3128 ", kNone, ""},
      {"ServiceURI", std::nullopt, kShow, "", "(empty string)" + dflt, kNone, ""},
      {"ServiceURI", "\"https://tenant.example\"", kShow, "", "https://tenant.example ", kNone, ""},
      {"LogLevel", "\"WARN\"", kShow, "", "WARN ", kNone, ""},
      // A stored value that the store cannot decode is an error, not the default.
      {"LogLevel", "WARN", kShow, "", "", kNotFound, ""},
      {"agent.http.timeout", "\"5m\"", kShow, "", "", kNotFound, ""},
      // Hidden and secret entries are refused whatever the operation.
      {"OauthSecret", std::nullopt, kShow, "", "", kInternal, ""},
      {"OauthSecret", std::nullopt, kSet, "x", "", kInternal, "<absent>"},
      {"OauthSecret", std::nullopt, kReset, "", "", kInternal, ""},
      {"TenantId", "\"t-1\"", kShow, "", "", kInternal, ""},
      {"TenantId", "\"t-1\"", kSet, "t-2", "", kInternal, "\"t-1\""},
      {"TenantId", "\"t-1\"", kReset, "", "", kInternal, "\"t-1\""},
      {"ServiceURI", "\"https://a\"", kSet, "https://b", "", kReadOnly, "\"https://a\""},
      {"ServiceURI", "\"https://a\"", kReset, "", "", kReadOnly, "\"https://a\""},
      // Setting: texts as they are, the restart message where the table has it.
      {"ProxyURL", std::nullopt, kSet, "http://proxy:3128", kRestart, kNone,
       "\"http://proxy:3128\""},
      {"ProxyURL", "\"http://a\"", kSet, "", kRestart, kNone, "\"\""},
      {"ProxyURL", std::nullopt, kSet, "R&D <lab>", kRestart, kNone,
       "\"R\\u0026D \\u003clab\\u003e\""},
      {"LogLevel", std::nullopt, kSet, "DEBUG", "", kNone, "\"DEBUG\""},
      {"cli.hook.wirrend", std::nullopt, kSet, "a:b c", "", kNone, "\"a:b c\""},
      // True/false: exactly the twenty forms.
      {"agent.cert.validate", std::nullopt, kSet, "Yes", kRestart, kNone, "true"},
      {"agent.cert.validate", "false", kSet, "T", kRestart, kNone, "true"},
      {"agent.cert.validate", std::nullopt, kSet, "NO", kRestart, kNone, "false"},
      {"agent.cert.validate", std::nullopt, kSet, "f", kRestart, kNone, "false"},
      {"agent.cert.validate", "false", kSet, "1", "", kBool, "false"},
      {"agent.cert.validate", "false", kSet, "on", "", kBool, "false"},
      {"agent.cert.validate", "false", kSet, "yES", "", kBool, "false"},
      {"agent.cert.validate", "false", kSet, " true", "", kBool, "false"},
      {"agent.cert.validate", "false", kSet, "", "", kBool, "false"},
      // Durations: a unit is required, "0" alone is zero, beyond 64 bits is refused.
      {"agent.ping.timeout", std::nullopt, kSet, "30", "", kDuration, "<absent>"},
      {"agent.ping.timeout", std::nullopt, kSet, "0", kRestart, kNone, "0"},
      {"agent.ping.timeout", std::nullopt, kSet, "1h", kRestart, kNone, "3600000000000"},
      {"agent.ping.timeout", std::nullopt, kSet, "1.5ms", kRestart, kNone, "1500000"},
      {"agent.ping.timeout", std::nullopt, kSet, "2h45m", kRestart, kNone, "9900000000000"},
      {"agent.ping.timeout", std::nullopt, kSet, "3\xC2\xB5s", kRestart, kNone, "3000"},
      {"agent.ping.timeout", std::nullopt, kSet, "-1.5h", kRestart, kNone, "-5400000000000"},
      {"agent.ping.timeout", "7", kSet, "", "", kDuration, "7"},
      {"agent.ping.timeout", "7", kSet, "10 s", "", kDuration, "7"},
      {"agent.ping.timeout", "7", kSet, "3000000h", "", kDuration, "7"},
      {"agent.ping.timeout", "7", kSet, "9223372036854775808ns", "", kDuration, "7"},
      {"wirrend.agent.wait.time", std::nullopt, kSet, "10s", "", kNone, "10000000000"},
      // Resetting deletes; an absent value gives the system's error 2.
      {"ProxyURL", "\"http://a\"", kReset, "", kRestart, kNone, "<absent>"},
      {"LogLevel", "\"WARN\"", kReset, "", "", kNone, "<absent>"},
      {"LogLevel", std::nullopt, kReset, "", "", kNotFound, "<absent>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " " + std::to_string(c.op) + " '" + c.arg + "'");
    (void)DeleteSetting(c.key, false);
    if (c.before) PutRaw(c.key, REG_SZ, Sz(*c.before));
    const std::string before = Stored(c.key);
    auto p = GetParameter(c.key);
    ASSERT_TRUE(p.has_value());
    core::Result<std::string> got = c.op == kShow  ? GetDisplayResult(p, c.key)
                                    : c.op == kSet ? SetValue(p, c.key, c.arg)
                                                   : Delete(p, c.key);
    switch (c.err) {
      case kNone:
        ASSERT_TRUE(got.ok()) << got.error().text();
        EXPECT_EQ(*got, c.want);
        break;
      case kInternal:
      case kReadOnly:
      case kInteger:
      case kBool:
      case kDuration: {
        const errors::CLIErrorType* want[] = {nullptr,
                                              &errors::ERR_INTERNAL_PARAM,
                                              &errors::ERR_READ_ONLY,
                                              &errors::ERR_REQUIRE_INTEGER,
                                              &errors::ERR_REQUIRE_BOOL,
                                              &errors::ERR_REQUIRE_DURATION};
        ASSERT_FALSE(got.ok());
        EXPECT_TRUE(errors::Is(got.error(), *want[c.err])) << got.error().text();
        break;
      }
      case kNotFound:
        // Store errors pass through: here a decoding error or the system's error 2.
        ASSERT_FALSE(got.ok());
        EXPECT_FALSE(errors::AsCLIError(got.error()).has_value()) << got.error().text();
        if (c.op == kReset) {
          EXPECT_EQ(got.error().FindWindowsCode(), 2u);
        }
        break;
    }
    EXPECT_EQ(Stored(c.key), c.after.empty() ? before : c.after);
  }
}

TEST(ParametersTest, RefusalTexts) {
  winsim::testing::TempMachine machine;
  struct Case {
    const char* key;
    const char* value;
    const char* text;
  };
  const Case cases[] = {
      {"OauthSecret", "x", "Parameter is for Marvalen internal use only."},
      {"ServiceURI", "x", "Parameter cannot be modified."},
      {"agent.cert.validate", "x", "Parameter must be boolean."},
      {"agent.http.timeout", "x", "Parameter must be specified as a time duration."},
  };
  for (const Case& c : cases) {
    auto got = SetValue(GetParameter(c.key), c.key, c.value);
    ASSERT_FALSE(got.ok());
    if (brand::IsMarvalenAgent()) {
      EXPECT_EQ(got.error().text(), c.text);
    }
  }
}

// Kinds and flags that no entry of the table has still behave as documented.
TEST(ParametersTest, WholeNumbersAndEntriesOutsideTheStore) {
  winsim::testing::TempMachine machine;
  Parameter number;
  number.paramType = ParameterType::kInteger;
  number.isVisible = true;
  number.canModify = true;
  number.defValue = int64_t{42};
  struct Case {
    std::string arg;
    bool ok;
    std::string after;
  };
  const Case cases[] = {
      {"17", true, "17"},
      {"-17", true, "-17"},
      {"+17", true, "17"},
      {"9223372036854775807", true, "9223372036854775807"},
      {"-9223372036854775808", true, "-9223372036854775808"},
      {"9223372036854775808", false, ""},
      {"-9223372036854775809", false, ""},
      {"", false, ""},
      {"-", false, ""},
      {"1.5", false, ""},
      {" 1", false, ""},
      {"1 ", false, ""},
      {"0x10", false, ""},
      {"1e3", false, ""},
      {"--1", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arg);
    PutRaw("test.number", REG_SZ, Sz("5"));
    auto got = number.SetValue("test.number", c.arg);
    EXPECT_EQ(got.ok(), c.ok);
    if (!c.ok) {
      EXPECT_TRUE(errors::Is(got.error(), errors::ERR_REQUIRE_INTEGER));
    }
    EXPECT_EQ(Stored("test.number"), c.ok ? c.after : "5");
  }
  EXPECT_EQ(*number.GetDisplayResult("test.number"), "5 ");
  ASSERT_TRUE(DeleteSetting("test.number", false).ok());
  EXPECT_EQ(*number.GetDisplayResult("test.number"), "42 (default)");

  Parameter outside = number;
  outside.isSetting = false;
  EXPECT_TRUE(outside.GetDisplayResult("test.number").error().Is(ErrParameterNotSetting));
  EXPECT_TRUE(outside.SetValue("test.number", "1").error().Is(ErrParameterNotSetting));
  EXPECT_TRUE(outside.Delete("test.number").error().Is(ErrParameterNotSetting));
  EXPECT_EQ(Stored("test.number"), "<absent>");
  // The read-only refusal comes before the one for entries outside the store.
  outside.canModify = false;
  EXPECT_TRUE(errors::Is(outside.SetValue("x", "1").error(), errors::ERR_READ_ONLY));
  EXPECT_TRUE(errors::Is(outside.Delete("x").error(), errors::ERR_READ_ONLY));
}

TEST(ParametersTest, StoredValueOfAnotherRegistryTypeShowsAsNothing) {
  winsim::testing::TempMachine machine;
  PutRaw("LogLevel", REG_DWORD, {1, 0, 0, 0});
  EXPECT_EQ(*GetDisplayResult(GetParameter("LogLevel"), "LogLevel"), "(empty string) ");
}

TEST(ParametersTest, InvalidTextIsRefusedByTheStore) {
  winsim::testing::TempMachine machine;
  auto got = SetValue(GetParameter("ProxyURL"), "ProxyURL", "bad \xFF text");
  ASSERT_FALSE(got.ok());
  EXPECT_FALSE(errors::AsCLIError(got.error()).has_value());
  EXPECT_EQ(Stored("ProxyURL"), "<absent>");
}

}  // namespace
}  // namespace settings
