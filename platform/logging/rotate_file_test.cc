#include "platform/logging/rotate_file.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <chrono>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "winsim/testing/temp_machine.h"

namespace logging {
namespace {

namespace fs = std::filesystem;

std::set<std::string> Names(const fs::path& dir) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
  return out;
}

std::string ReadGzip(const fs::path& p) {
  gzFile f = gzopen(p.c_str(), "rb");
  if (f == nullptr) return "<unreadable>";
  std::string out;
  char buf[4096];
  int n;
  while ((n = gzread(f, buf, sizeof buf)) > 0) out.append(buf, n);
  gzclose(f);
  return out;
}

std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(BackupNameTest, UtcMillisecondsInTheName) {
  const struct {
    std::string path;
    int64_t millis;
    std::string want;
  } cases[] = {
      {"C:\\ProgramData\\Marvalen\\Logs/ostrel.log", 1714558830123,
       "C:\\ProgramData\\Marvalen\\Logs/ostrel-2024-05-01T10-20-30.123.log"},
      {"Marvalen\\Logs/wirrend.log", 0, "Marvalen\\Logs/wirrend-1970-01-01T00-00-00.000.log"},
      {"x/ostrel-cli.log", 951782400007, "x/ostrel-cli-2000-02-29T00-00-00.007.log"},
  };
  for (const auto& c : cases) EXPECT_EQ(BackupName(c.path, c.millis), c.want);
}

class RotatingFileTest : public ::testing::Test {
 protected:
  fs::path Dir() { return machine_.root() / "C" / "logs"; }
  winsim::testing::TempMachine machine_;
};

TEST_F(RotatingFileTest, CreatesFolderAndAppendsToExistingFile) {
  {
    RotatingFile f({.path = "C:\\logs\\deep/app.log", .max_size = 100});
    ASSERT_TRUE(f.Write("one\n").ok());
  }
  RotatingFile f({.path = "C:\\logs\\deep/app.log", .max_size = 100});
  ASSERT_TRUE(f.Write("two\n").ok());
  f.Close();
  EXPECT_EQ(ReadFile(Dir() / "deep" / "app.log"), "one\ntwo\n");
}

TEST_F(RotatingFileTest, RefusesWriteLargerThanLimit) {
  RotatingFile f({.path = "C:\\logs/app.log", .max_size = 10});
  EXPECT_TRUE(f.Write(std::string(10, 'a')).ok());
  auto st = f.Write(std::string(11, 'b'));
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().text(), "write length 11 exceeds maximum file size 10");
  f.Close();
  EXPECT_EQ(ReadFile(Dir() / "app.log"), std::string(10, 'a'));
}

// The file never grows past its limit, and no line is split across two files.
TEST_F(RotatingFileTest, RotatesBeforeExceedingLimit) {
  RotatingFile f({.path = "C:\\logs/app.log", .max_size = 30});
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(f.Write("line " + std::to_string(i) + " 123456\n").ok());
  f.Close();
  std::string all;
  for (const auto& name : Names(Dir())) {
    std::string text = ReadFile(Dir() / name);
    EXPECT_LE(text.size(), 30u) << name;
    if (name != "app.log") all += text;
  }
  all += ReadFile(Dir() / "app.log");
  EXPECT_EQ(Names(Dir()).size(), 3u);
  EXPECT_NE(all.find("line 0 123456\nline 1 123456\n"), std::string::npos);
  EXPECT_NE(ReadFile(Dir() / "app.log"), "");
}

// Rotations in quick succession each keep their own file instead of replacing the previous
// one, which a name of the same millisecond would do.
TEST_F(RotatingFileTest, QuickRotationsLoseNoFile) {
  RotatingFile f({.path = "C:\\logs/app.log", .max_size = 1000});
  for (int i = 0; i < 8; ++i) {
    ASSERT_TRUE(f.Write("generation " + std::to_string(i) + "\n").ok());
    ASSERT_TRUE(f.Rotate().ok());
  }
  f.Close();
  std::set<std::string> names = Names(Dir());
  EXPECT_EQ(names.size(), 9u);  // 8 rotated files and the new, empty one
  std::string all;
  for (const auto& name : names) all += ReadFile(Dir() / name);
  for (int i = 0; i < 8; ++i) {
    EXPECT_NE(all.find("generation " + std::to_string(i) + "\n"), std::string::npos) << i;
  }
}

TEST_F(RotatingFileTest, CompressesAndKeepsFiveLeavingOtherLogsAlone) {
  fs::create_directories(Dir());
  const std::vector<std::string> others = {
      "ostrel-cli.log", "ostrel-cli-2020-01-01T00-00-00.000.log",
      "ostrel-cli-2020-01-02T00-00-00.000.log.gz", "ostrel-notes.txt",
      "ostrel-2020-13-01T00-00-00.000.log"};  // not a time: never pruned
  for (const auto& n : others) std::ofstream(Dir() / n) << "keep";
  RotatingFile f(
      {.path = "C:\\logs/ostrel.log", .max_size = 1000, .max_backups = 5, .compress = true});
  for (int i = 0; i < 7; ++i) {
    ASSERT_TRUE(f.Write("generation " + std::to_string(i) + "\n").ok());
    ASSERT_TRUE(f.Rotate().ok());
  }
  f.Close();

  const std::regex rotated(R"(ostrel-\d{4}-\d{2}-\d{2}T\d{2}-\d{2}-\d{2}\.\d{3}\.log\.gz)");
  std::vector<std::string> gz;
  for (const auto& name : Names(Dir())) {
    if (std::regex_match(name, rotated)) gz.push_back(name);
  }
  ASSERT_EQ(gz.size(), 5u);
  // Names sort by time: the five newest generations (2 to 6) remain, compressed.
  for (size_t i = 0; i < gz.size(); ++i) {
    EXPECT_EQ(ReadGzip(Dir() / gz[i]), "generation " + std::to_string(i + 2) + "\n") << gz[i];
  }
  for (const auto& n : others) EXPECT_EQ(ReadFile(Dir() / n), "keep") << n;
  EXPECT_EQ(ReadFile(Dir() / "ostrel.log"), "");
  EXPECT_EQ(Names(Dir()).size(), gz.size() + others.size() + 1);
}

// An uncompressed rotated file left by an earlier run is compressed at the first write.
TEST_F(RotatingFileTest, LeftoverRotatedFileIsCompressed) {
  fs::create_directories(Dir());
  std::ofstream(Dir() / "app-2021-06-01T08-00-00.000.log") << "old\n";
  RotatingFile f(
      {.path = "C:\\logs/app.log", .max_size = 1000, .max_backups = 5, .compress = true});
  ASSERT_TRUE(f.Write("new\n").ok());
  f.Close();
  EXPECT_FALSE(fs::exists(Dir() / "app-2021-06-01T08-00-00.000.log"));
  EXPECT_EQ(ReadGzip(Dir() / "app-2021-06-01T08-00-00.000.log.gz"), "old\n");
}

}  // namespace
}  // namespace logging
