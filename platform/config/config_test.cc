// Built once per brand variant: the expectations follow brand::COMPANY, and the brand tests
// are checked against the variant this binary was linked with.
#include "platform/config/config.h"

#include <gtest/gtest.h>

#include "platform/brand/brand.h"

namespace config {
namespace {

TEST(ConfigTest, PhrasesFollowTheBrand) {
  const std::string company(brand::COMPANY);
  EXPECT_EQ(MARVALEN_AGENT_CLIENT(), company + " agent");
  EXPECT_EQ(MARVALEN_AGENT_AUTHENTICATION(), company + " Agent Authentication");
  EXPECT_EQ(MARVALEN_IDENTITY_PLATFORM(), company + " identity platform");
  // The feature names never change with the brand.
  EXPECT_EQ(FEATURE_AAPM, "AAPM");
  EXPECT_EQ(FEATURE_AGENTAUTH, "AgentAuth");
  EXPECT_EQ(FEATURE_AAPM_PRETTY_NAME, "Application-to-Application Password Management");
}

TEST(ConfigTest, BrandTestsAreExactAndExclusive) {
  EXPECT_EQ(brand::IsMarvalenAgent(), brand::COMPANY == "Marvalen");
  EXPECT_EQ(brand::IsQuessardAgent(), brand::COMPANY == "Quessard");
  EXPECT_FALSE(brand::IsMarvalenAgent() && brand::IsQuessardAgent());
  if (brand::COMPANY == "Quessard") {
    EXPECT_EQ(MARVALEN_IDENTITY_PLATFORM(), "Quessard identity platform");
    EXPECT_EQ(MARVALEN_AGENT_CLIENT(), "Quessard agent");
  } else if (brand::COMPANY == "Marvalen") {
    EXPECT_EQ(MARVALEN_AGENT_AUTHENTICATION(), "Marvalen Agent Authentication");
  } else {
    EXPECT_FALSE(brand::IsMarvalenAgent());
    EXPECT_FALSE(brand::IsQuessardAgent());
  }
}

TEST(ConfigTest, FlagsCountOnlyExactTrue) {
  struct Case {
    std::string_view flag;
    bool set;
  };
  const Case cases[] = {{"true", true},  {"", false},    {"TRUE", false},
                        {"True", false}, {"yes", false}, {"true ", false}};
  for (const Case& c : cases) EXPECT_EQ(brand::IsFlagSet(c.flag), c.set) << c.flag;
}

}  // namespace
}  // namespace config
