#include "platform/common/redact.h"

#include <gtest/gtest.h>

namespace common {
namespace {

TEST(RedactUrlsTest, MasksPasswordsAndQueryValuesOnly) {
  const struct {
    const char* text;
    const char* want;
  } cases[] = {
      {"http://u:p@proxy:3128", "http://xxxxx@proxy:3128"},
      {"http://proxy:3128", "http://proxy:3128"},
      {"https://user@host/p", "https://xxxxx@host/p"},
      // An "@" in the path or query is no user part.
      {"https://host/a@b?c=d@e", "https://host/a@b?c=xxxxx"},
      {"POST to serveragent/EnrollV2?OneTimePass=1234-5678 failed with code 500, body: x",
       "POST to serveragent/EnrollV2?OneTimePass=xxxxx failed with code 500, body: x"},
      {R"(Post "https://t.example/EnrollV2?OneTimePass=abc&x=1#frag": dial tcp: refused)",
       R"(Post "https://t.example/EnrollV2?OneTimePass=xxxxx&x=xxxxx#frag": dial tcp: refused)"},
      {"https://h/p?secret", "https://h/p?xxxxx"},
      {"https://h/p?a=&b", "https://h/p?a=&xxxxx"},
      {"no url here? none", "no url here? none"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(RedactUrls(c.text), c.want) << c.text;
}

}  // namespace
}  // namespace common
