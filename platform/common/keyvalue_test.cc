#include "platform/common/keyvalue.h"

#include <gtest/gtest.h>

#include <fstream>

#include "winsim/core/machine.h"
#include "winsim/testing/temp_machine.h"

namespace common {
namespace {

using Table = std::map<std::string, std::string>;

class KeyValueFileTest : public ::testing::Test {
 protected:
  // Writes `content` at C:\data\<name> of the test's machine and gives its Windows path.
  std::string WriteFile(const std::string& name, const std::string& content) {
    std::filesystem::create_directories(machine_.root() / "C" / "data");
    std::ofstream(machine_.root() / "C" / "data" / name, std::ios::binary) << content;
    return "C:\\data\\" + name;
  }

  winsim::testing::TempMachine machine_;
};

TEST_F(KeyValueFileTest, FileThenPairsOverride) {
  std::string path = WriteFile("res.txt", "# a comment\nKey1 = some value  \nkey2:a=b\n");
  core::Result<Table> got = Parse(path, {"Key1=override"});
  ASSERT_TRUE(got.ok()) << got.error().text();
  EXPECT_EQ(*got, (Table{{"Key1", "override"}, {"key2", "a=b"}}));
}

TEST_F(KeyValueFileTest, LineEndsAndBlankLines) {
  // CRLF ends, a blank-only line, a last line without an end, keys that differ in case.
  std::string path = WriteFile("crlf.txt", "a=1\r\n \t \r\nA : 2\r\nb=x y  z\r\n\tc\t=\t3");
  core::Result<Table> got = Parse(path, {});
  ASSERT_TRUE(got.ok()) << got.error().text();
  EXPECT_EQ(*got, (Table{{"a", "1"}, {"A", "2"}, {"b", "x y  z"}, {"c", "3"}}));
  EXPECT_EQ(*Parse(WriteFile("empty.txt", ""), {}), Table{});
  EXPECT_EQ(*Parse("", {}), Table{});
  // A relative path is taken against the process's Windows current folder.
  winsim::SetCurrentWindowsDirectory("C:\\data");
  EXPECT_EQ(Parse("res2.txt", {}).ok(), false);
  WriteFile("res2.txt", "k=v\n");
  EXPECT_EQ(*Parse("res2.txt", {}), (Table{{"k", "v"}}));
  winsim::SetCurrentWindowsDirectory("C:\\");
}

TEST_F(KeyValueFileTest, FormatErrorsNameTheLine) {
  struct Case {
    std::string content;
    std::vector<std::string> pairs;
    std::string error;
  };
  const Case cases[] = {
      // An empty line is not a blank-only line.
      {"a=1\n\nb=2\n", {}, "Input should be in format <key>:<value>: []"},
      // A comment must begin in the first column.
      {"  # indented\n", {}, "Input should be in format <key>:<value>: [  # indented]"},
      {"key=\n", {}, "Input should be in format <key>:<value>: [key=]"},
      {"key=   \n", {}, "Input should be in format <key>:<value>: [key=   ]"},
      {"=value\n", {}, "Input should be in format <key>:<value>: [=value]"},
      {"no separator\n", {}, "Input should be in format <key>:<value>: [no separator]"},
      {"k v=1\n", {}, "Input should be in format <key>:<value>: [k v=1]"},
      // The pairs are not filtered: a comment or a blank pair is an error.
      {"", {"# not skipped"}, "Input should be in format <key>:<value>: [# not skipped]"},
      {"", {"  "}, "Input should be in format <key>:<value>: [  ]"},
      // A value cannot span lines.
      {"", {"k=a\nb"}, "Input should be in format <key>:<value>: [k=a\nb]"},
  };
  for (const Case& c : cases) {
    core::Result<Table> got = Parse(WriteFile("bad.txt", c.content), c.pairs);
    ASSERT_FALSE(got.ok()) << c.content;
    EXPECT_EQ(got.error().text(), c.error);
  }
  // A trailing line feed in a pair is a blank around the value.
  EXPECT_EQ(*Parse("", {"k=a\n", "j :\tb c\t"}), (Table{{"k", "a"}, {"j", "b c"}}));
}

TEST_F(KeyValueFileTest, LongLineIsAnErrorNotTheEndOfTheFile) {
  std::string longest(kMaxLineBytes - 1 - 2, 'v');
  std::string ok = "k=" + longest + "\nlast=1\n";
  core::Result<Table> got = Parse(WriteFile("ok.txt", ok), {});
  ASSERT_TRUE(got.ok()) << got.error().text();
  EXPECT_EQ(got->at("k").size(), longest.size());
  EXPECT_EQ(got->at("last"), "1");

  std::string too_long = "a=1\n# c\nk=" + longest + "v\nlast=1\n";
  got = Parse(WriteFile("long.txt", too_long), {});
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().text(),
            "Line 3 of C:\\data\\long.txt is too long: lines must be shorter than 65536 bytes");
  // Also for a last line without a line end, and for content in memory.
  EXPECT_FALSE(Parse(WriteFile("tail.txt", "k=" + std::string(kMaxLineBytes, 'x')), {}).ok());
  EXPECT_EQ(ParseText(std::string(kMaxLineBytes * 3, 'x'), "mem", {}).error().text(),
            "Line 1 of mem is too long: lines must be shorter than 65536 bytes");
}

TEST_F(KeyValueFileTest, MissingFile) {
  core::Result<Table> got = Parse("C:\\data\\absent.txt", {"a=1"});
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().text(),
            "open C:\\data\\absent.txt: The system cannot find the file specified.");
}

}  // namespace
}  // namespace common
