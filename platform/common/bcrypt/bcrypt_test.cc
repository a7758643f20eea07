#include "platform/common/bcrypt/bcrypt.h"

#include <gtest/gtest.h>

namespace common {
namespace {

TEST(BcryptTest, ChecksOnlyBcryptHashesOfThePassword) {
  auto hash = BcryptHash("canary-offline-pw", 4);
  ASSERT_TRUE(hash.ok()) << hash.error().text();
  EXPECT_EQ(hash->substr(0, 7), "$2b$04$");
  EXPECT_TRUE(CheckBcryptHash("canary-offline-pw", *hash));
  EXPECT_FALSE(CheckBcryptHash("canary-offline-PW", *hash));
  EXPECT_FALSE(CheckBcryptHash("", *hash));
  // The same hash under the other bcrypt prefixes still checks; other algorithms never do.
  for (const char* prefix : {"$2a$", "$2y$"}) {
    EXPECT_TRUE(CheckBcryptHash("canary-offline-pw", prefix + hash->substr(4))) << prefix;
  }
  struct Case {
    const char* what;
    std::string hash;
  } cases[] = {
      {"empty", ""},
      {"sha-512 crypt",
       "$6$salt$"
       "IxDD3jeSOb5eB1CX5LBsqZFVkJdido3OUILO5Ifz5iwMuTS4XMS130MTSuDDl3aCI6WouIL9AjRbLCelDCy.g."},
      {"prefix only", "$2b$"},
      {"truncated", hash->substr(0, 20)},
      {"NUL inside", std::string("$2b$04$\0", 8) + hash->substr(7)},
      {"descrypt", "abJnggxhB/yWI"},
  };
  for (const Case& c : cases) EXPECT_FALSE(CheckBcryptHash("canary-offline-pw", c.hash)) << c.what;
  EXPECT_FALSE(CheckBcryptHash(std::string("canary\0x", 8), *hash));
  EXPECT_FALSE(BcryptHash("pw", 3).ok());
}

}  // namespace
}  // namespace common
