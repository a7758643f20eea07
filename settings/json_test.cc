#include "settings/json.h"

#include <gtest/gtest.h>

namespace settings {
namespace {

TEST(JsonWriterTest, EscapesMarkupAndSeparators) {
  struct Case {
    std::string text;
    std::string want;
  };
  const Case cases[] = {
      {"INFO", "\"INFO\""},
      {"R&D <lab>", "\"R\\u0026D \\u003clab\\u003e\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"line\nfeed\ttab\rcr", "\"line\\nfeed\\ttab\\rcr\""},
      {std::string("nul\0x", 5), "\"nul\\u0000x\""},
      {"\x1f", "\"\\u001f\""},
      {"\xE2\x80\xA8 \xE2\x80\xA9", "\"\\u2028 \\u2029\""},
      {"caf\xC3\xA9 \xF0\x9F\x98\x80", "\"caf\xC3\xA9 \xF0\x9F\x98\x80\""},
      {"", "\"\""},
  };
  for (const auto& c : cases) {
    auto got = EncodeJson(c.text);
    ASSERT_TRUE(got.ok()) << c.text;
    EXPECT_EQ(*got, c.want);
    std::string back;
    ASSERT_TRUE(DecodeJson(*got, back).ok()) << *got;
    EXPECT_EQ(back, c.text);
  }
}

TEST(JsonWriterTest, InvalidUtf8IsRefusedNotReplaced) {
  for (std::string bad : {"\xff", "ab\xC3", "\xED\xA0\x80", "\xC0\xAF", "\xF4\x90\x80\x80"}) {
    auto got = EncodeJson(bad);
    ASSERT_FALSE(got.ok());
    EXPECT_NE(got.error().text().find("invalid UTF-8"), std::string::npos);
    nlohmann::ordered_json record = {{"name", "ok"}, {"other", bad}};
    EXPECT_FALSE(WriteJson(record).ok());
    EXPECT_FALSE(EncodeJson(std::vector<std::string>{"ok", bad}).ok());
  }
}

TEST(JsonWriterTest, OtherKinds) {
  EXPECT_EQ(*EncodeJson(int64_t{8}), "8");
  EXPECT_EQ(*EncodeJson(-3), "-3");
  EXPECT_EQ(*EncodeJson(true), "true");
  EXPECT_EQ(*EncodeJson(std::chrono::minutes(2)), "120000000000");
  EXPECT_EQ(*EncodeJson(std::vector<std::string>{"a", "<b>"}), "[\"a\",\"\\u003cb\\u003e\"]");
  nlohmann::ordered_json record = {{"z", 1}, {"a", "x&y"}, {"list", {true, nullptr}}};
  EXPECT_EQ(*WriteJson(record), "{\"z\":1,\"a\":\"x\\u0026y\",\"list\":[true,null]}");
}

// Each decoder takes only its own kind: a number is never read from a fraction or a string.
TEST(JsonReaderTest, KindsAreStrict) {
  struct Case {
    std::string text;
    bool ok;
    int64_t want;
  };
  const Case ints[] = {
      {"8", true, 8},
      {"-8", true, -8},
      {" 12 ", true, 12},
      {"9223372036854775807", true, 9223372036854775807},
      {"null", true, 77},  // untouched
      {"8.5", false, 0},
      {"8.0", false, 0},
      {"1e3", false, 0},
      {"\"8\"", false, 0},
      {"true", false, 0},
      {"9223372036854775808", false, 0},
      {"-9223372036854775809", false, 0},
      {"8 9", false, 0},
      {"", false, 0},
      {"08", false, 0},
  };
  for (const auto& c : ints) {
    int64_t v = 77;
    auto st = DecodeJson(c.text, v);
    EXPECT_EQ(st.ok(), c.ok) << c.text;
    EXPECT_EQ(v, c.ok ? c.want : 77) << c.text;
  }
  int64_t v = 0;
  EXPECT_EQ(DecodeJson("8.5", v).error().text(),
            "json: cannot unmarshal number 8.5 into value of type int64");
  EXPECT_EQ(DecodeJson("\"8\"", v).error().text(),
            "json: cannot unmarshal string into value of type int64");

  std::string s = "keep";
  EXPECT_EQ(DecodeJson("INFO", s).error().text().rfind("invalid JSON: ", 0), 0u);
  EXPECT_FALSE(DecodeJson("5", s).ok());
  EXPECT_EQ(s, "keep");
  bool b = false;
  EXPECT_FALSE(DecodeJson("\"true\"", b).ok());
  EXPECT_FALSE(DecodeJson("1", b).ok());
  ASSERT_TRUE(DecodeJson("true", b).ok());
  EXPECT_TRUE(b);
  std::chrono::nanoseconds d{};
  EXPECT_FALSE(DecodeJson("\"5m\"", d).ok());
  EXPECT_FALSE(DecodeJson("5m", d).ok());
  ASSERT_TRUE(DecodeJson("300000000000", d).ok());
  EXPECT_EQ(d, std::chrono::minutes(5));
  std::vector<std::string> list;
  EXPECT_FALSE(DecodeJson("[\"a\",1]", list).ok());
  ASSERT_TRUE(DecodeJson("[\"a\",null,\"\\u003c\"]", list).ok());
  EXPECT_EQ(list, (std::vector<std::string>{"a", "", "<"}));
}

TEST(JsonReaderTest, EndOfInputHasItsOwnError) {
  for (const char* text : {"", "   ", "\"abc", "[1,", "{\"a\":"}) {
    std::string s;
    auto st = DecodeJson(text, s);
    ASSERT_FALSE(st.ok()) << text;
    EXPECT_EQ(st.error().text(), "unexpected end of JSON input") << text;
  }
}

// Settings values can hold what a cloud reply held: nesting is bounded both ways, so that
// neither the parse nor the recursive writer can run out of stack.
TEST(JsonReaderTest, NestingIsBoundedWhenReadAndWritten) {
  auto nested = [](size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); };
  nlohmann::ordered_json any;
  ASSERT_TRUE(DecodeJson(nested(128), any).ok());
  EXPECT_TRUE(WriteJson(any).ok());
  for (size_t levels : {size_t{129}, size_t{200000}}) {
    auto st = DecodeJson(nested(levels), any);
    ASSERT_FALSE(st.ok()) << levels;
    EXPECT_EQ(st.error().text(), "invalid JSON: nesting deeper than 128 levels");
  }
  // Built in memory rather than read: the writer refuses it the same way.
  nlohmann::ordered_json deep = nlohmann::ordered_json::array();
  for (int i = 0; i < 200000; ++i) deep = nlohmann::ordered_json::array({std::move(deep)});
  auto written = WriteJson(deep);
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error().text(), "json: unsupported value: nesting deeper than 128 levels");
  auto object = nlohmann::ordered_json::object();
  for (int i = 0; i < 129; ++i) object = nlohmann::ordered_json{{"k", std::move(object)}};
  EXPECT_FALSE(WriteJson(object).ok());
}

struct Record {
  std::string name;
  int64_t count = 0;
};
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(Record, name, count)

TEST(JsonReaderTest, RecordsRoundTrip) {
  auto text = EncodeJson(Record{"a<b", 3});
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(*text, "{\"count\":3,\"name\":\"a\\u003cb\"}");
  Record back;
  ASSERT_TRUE(DecodeJson(*text, back).ok());
  EXPECT_EQ(back.name, "a<b");
  EXPECT_EQ(back.count, 3);
  EXPECT_FALSE(DecodeJson("{\"name\":1}", back).ok());
  EXPECT_FALSE(EncodeJson(Record{"\xff", 1}).ok());
}

}  // namespace
}  // namespace settings
