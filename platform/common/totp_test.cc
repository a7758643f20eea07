#include "platform/common/totp.h"

#include <gtest/gtest.h>

namespace common {
namespace {

using std::chrono::seconds;
using std::chrono::system_clock;

// The secret "12345678901234567890" of the reference vectors, in base-32.
constexpr std::string_view kSecret = "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ";

std::string KeyUrl(std::string_view secret) {
  return "otpauth://totp/Tenant:alice%40example.com?secret=" + std::string(secret) +
         "&issuer=Tenant&digits=8&period=60&algorithm=SHA512";
}

std::chrono::sys_seconds At(int64_t unix_seconds) {
  return std::chrono::sys_seconds(seconds(unix_seconds));
}

TEST(TotpTest, ReferenceVectors) {
  // The SHA-1 vectors of the reference, cut to six digits.
  struct Case {
    int64_t time;
    std::string code;
  };
  const Case cases[] = {
      {59, "287082"},         {1111111109, "081804"}, {1111111111, "050471"},
      {1234567890, "005924"}, {2000000000, "279037"}, {20000000000, "353130"},
  };
  std::vector<uint8_t> key = *DecodeBase32Secret(kSecret);
  ASSERT_EQ(std::string(key.begin(), key.end()), "12345678901234567890");
  for (const Case& c : cases) {
    EXPECT_EQ(TotpCode(key, static_cast<uint64_t>(c.time / 30)), c.code) << c.time;
    EXPECT_TRUE(ValidateMFACodeAt(c.code, KeyUrl(kSecret), At(c.time))) << c.time;
  }
}

TEST(TotpTest, OneStepEitherSideOnly) {
  // "050471" is the code of step 37037037 (1111111110 to 1111111139).
  struct Case {
    int64_t time;
    bool accepted;
  };
  const Case cases[] = {
      {1111111110 - 61, false},                           // two steps before the code's step
      {1111111110 - 31, false}, {1111111110 - 30, true},  // one step before
      {1111111110 - 1, true},   {1111111110, true},
      {1111111139, true},       {1111111140, true},   // the next step
      {1111111169, true},       {1111111170, false},  // two steps later
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ValidateMFACodeAt("050471", KeyUrl(kSecret), At(c.time)), c.accepted) << c.time;
  }
}

TEST(TotpTest, CodesAndUrlsThatCountAsWrong) {
  const int64_t t = 1111111111;  // code 050471
  struct Case {
    std::string code;
    std::string url;
    bool accepted;
  };
  const Case cases[] = {
      {"050471 ", KeyUrl(kSecret), true},
      {"\t050471\n", "  " + KeyUrl(kSecret) + "  ", true},
      {"050471", KeyUrl("gezdgnbvgy3tqojqgezdgnbvgy3tqojq"), true},  // case of the secret
      {"50471", KeyUrl(kSecret), false},                             // five digits
      {"0504710", KeyUrl(kSecret), false},
      {"050472", KeyUrl(kSecret), false},
      {"", KeyUrl(kSecret), false},
      {"050471", "otpauth://totp/alice?issuer=Tenant", false},          // no secret
      {"050471", "otpauth://totp/alice?secret=&issuer=Tenant", false},  // empty secret
      {"050471", "otpauth://totp/alice", false},
      {"050471", KeyUrl("GEZDGNBVGY3TQOJQ!EZDGNBVGY3TQOJQ"), false},            // not base-32
      {"050471", KeyUrl("GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQG"), false},           // 1 char of a block
      {"050471", "otpauth://totp/a%zz?secret=" + std::string(kSecret), false},  // bad escape
      {"050471", "otpauth://totp/a\x01?secret=" + std::string(kSecret), false},
      {"050471", "otpauth://totp/a?secret=" + std::string(kSecret) + "#frag", true},
      // The first "secret" counts.
      {"050471", "otpauth://totp/a?secret=" + std::string(kSecret) + "&secret=AAAAAAAA", true},
      {"050471", "otpauth://totp/a?secret=AAAAAAAA&secret=" + std::string(kSecret), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ValidateMFACodeAt(c.code, c.url, At(t)), c.accepted) << c.code << " " << c.url;
  }
}

TEST(TotpTest, Base32Table) {
  struct Case {
    std::string in;
    std::optional<std::string> out;
  };
  const Case cases[] = {
      {"MY", "f"},
      {"MZXQ", "fo"},
      {"MZXW6", "foo"},
      {"MZXW6YQ", "foob"},
      {"MZXW6YTB", "fooba"},
      {"mzxw6ytboi", "foobar"},
      {"MZXW6YTBOI======", "foobar"},
      {"M", std::nullopt},
      {"MZX", std::nullopt},
      {"MZXW6Y", std::nullopt},
      {"MZ=XW6YT", std::nullopt},
      {"MZ======MZXW6YTB", std::nullopt},
      {"MZXW1", std::nullopt},
      {"", ""},
  };
  for (const Case& c : cases) {
    std::optional<std::vector<uint8_t>> got = DecodeBase32Secret(c.in);
    ASSERT_EQ(got.has_value(), c.out.has_value()) << c.in;
    if (got) {
      EXPECT_EQ(std::string(got->begin(), got->end()), *c.out) << c.in;
    }
  }
}

TEST(TotpTest, CurrentClock) {
  std::vector<uint8_t> key = *DecodeBase32Secret(kSecret);
  int64_t now = std::chrono::duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
  EXPECT_TRUE(ValidateMFACode(TotpCode(key, static_cast<uint64_t>(now / 30)), KeyUrl(kSecret)));
}

}  // namespace
}  // namespace common
