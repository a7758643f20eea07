#include "core/json_nesting.h"

#include <gtest/gtest.h>

#include <string>

namespace core {
namespace {

std::string Nested(size_t levels, char open, char close) {
  return std::string(levels, open) + std::string(levels, close);
}

TEST(JsonNestingTest, CountsArraysAndObjectsOutsideStrings) {
  struct Case {
    std::string text;
    size_t limit;
    bool within;
  } cases[] = {
      {"", 0, true},
      {"1", 0, true},
      {"[]", 0, false},
      {"[]", 1, true},
      {"[[],[]]", 2, true},
      {"[[[]]]", 2, false},
      {R"({"a":{"b":[1]}})", 3, true},
      {R"({"a":{"b":[1]}})", 2, false},
      // Brackets in strings, escaped quotes included, are text.
      {R"(["[[[[", "\"[[[["])", 1, true},
      {R"(["\\", [[]]])", 2, false},
      // Closers without openers do not make room for more.
      {"]]]][[", 1, false},
      {Nested(128, '[', ']'), kMaxJsonNesting, true},
      {Nested(129, '[', ']'), kMaxJsonNesting, false},
      {Nested(200000, '{', '}'), kMaxJsonNesting, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(JsonNestingWithin(c.text, c.limit), c.within) << c.text.substr(0, 40);
  }
}

}  // namespace
}  // namespace core
