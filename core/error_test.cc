#include "core/error.h"

#include <gtest/gtest.h>

#include "core/result.h"

namespace core {
namespace {

const Error kErrNotFound = Error::Sentinel("Setting not found");

Result<int> Half(int n) {
  if (n % 2 != 0) return Error("odd");
  return n / 2;
}

Result<int> Quarter(int n) {
  ASSIGN_OR_RETURN(int half, Half(n));
  ASSIGN_OR_RETURN(int quarter, Half(half));
  return quarter;
}

Status Check(bool fail) {
  if (fail) return kErrNotFound.Wrap("reading x: Setting not found");
  return Ok();
}

Status Outer(bool fail) {
  RETURN_IF_ERROR(Check(fail));
  return Ok();
}

TEST(ErrorTest, SentinelsKeepTheirIdentity) {
  Error copy = kErrNotFound;
  EXPECT_EQ(copy, kErrNotFound);
  EXPECT_TRUE(copy.WithText("other text").Is(kErrNotFound));
  EXPECT_FALSE(Error("Setting not found").Is(kErrNotFound));
  EXPECT_FALSE(Error("Setting not found") == kErrNotFound);
  Error wrapped = kErrNotFound.Wrap("outer");
  EXPECT_TRUE(wrapped.Is(kErrNotFound));
  EXPECT_FALSE(wrapped == kErrNotFound);
  EXPECT_EQ(wrapped.text(), "outer");
  ASSERT_NE(wrapped.cause(), nullptr);
  EXPECT_EQ(wrapped.cause()->text(), "Setting not found");
}

TEST(ErrorTest, KindsTravelWithTheError) {
  Error e = Error::Windows(5, "Access is denied.");
  EXPECT_EQ(e.windows_code(), 5u);
  EXPECT_EQ(e.Wrap("open key").FindWindowsCode(), 5u);
  EXPECT_FALSE(e.http_status().has_value());
  Error h = Error::Http(401, "POST to x failed");
  EXPECT_EQ(h.Wrap("call").FindHttpStatus(), 401);
  Error c = Error("usage").WithCli({7, "common"});
  ASSERT_TRUE(c.cli().has_value());
  EXPECT_EQ(c.cli()->number, 7);
  EXPECT_EQ(c.cli()->ns, "common");
}

TEST(ResultTest, ValuesErrorsAndPropagation) {
  Result<int> q = Quarter(8);
  ASSERT_TRUE(q.ok());
  EXPECT_EQ(*q, 2);
  Result<int> bad = Quarter(6);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().text(), "odd");
  EXPECT_EQ(bad.value_or(-1), -1);
  EXPECT_TRUE(Outer(false).ok());
  Status st = Outer(true);
  ASSERT_FALSE(st.ok());
  EXPECT_TRUE(st.error().Is(kErrNotFound));
  Result<std::string> s = "text";
  EXPECT_EQ(s->size(), 4u);
}

}  // namespace
}  // namespace core
