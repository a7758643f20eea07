#include "winsim/loader/rsrc.h"

#include <gtest/gtest.h>

namespace winsim::rsrc {
namespace {

TEST(Resources, FoundByTypeAndIdOrTellWhyNot) {
  std::vector<uint8_t> bitmap = {1, 2, 3, 4, 5};
  std::vector<uint8_t> other = {9};
  auto section = BuildSection({{{kTypeBitmap, 101}, bitmap}, {{kTypeBitmap, 7}, other},
                               {{6, 1}, other}});
  Missing missing;
  auto found = Find(section, kTypeBitmap, 101, &missing);
  ASSERT_TRUE(found.ok()) << found.error().text();
  EXPECT_EQ(std::vector<uint8_t>(found->begin(), found->end()), bitmap);
  EXPECT_FALSE(Find(section, kTypeBitmap, 102, &missing).ok());
  EXPECT_EQ(missing, Missing::kName);
  EXPECT_FALSE(Find(section, 3, 101, &missing).ok());
  EXPECT_EQ(missing, Missing::kType);
  // Every offset is checked: a cut section, and data placed past its end.
  for (size_t cut : {size_t{0}, size_t{10}, size_t{40}, section.size() - 1}) {
    std::span<const uint8_t> part(section.data(), cut);
    auto r = Find(part, 6, 1, &missing);  // its data are the last bytes
    EXPECT_FALSE(r.ok()) << cut;
    EXPECT_EQ(missing, Missing::kNothing) << cut;
  }
}

}  // namespace
}  // namespace winsim::rsrc
