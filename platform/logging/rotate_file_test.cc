#include "platform/logging/rotate_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <fstream>
#include <functional>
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

mode_t ModeOf(const fs::path& p) {
  struct stat st {};
  return lstat(p.c_str(), &st) == 0 ? (st.st_mode & 07777) : 07777;
}

// Every file the log makes (the log, its rotated and its compressed copies) is its owner's
// alone from the call that creates it, whatever the umask.
TEST_F(RotatingFileTest, EveryFileIsMadeWithItsFinalMode) {
  for (mode_t mask : {mode_t{0}, mode_t{022}, mode_t{0077}}) {
    SCOPED_TRACE(mask);
    fs::remove_all(Dir());
    mode_t old = umask(mask);
    {
      RotatingFile f(
          {.path = "C:\\logs/app.log", .max_size = 1000, .max_backups = 5, .compress = true});
      for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(f.Write("line\n").ok());
        ASSERT_TRUE(f.Rotate().ok());
      }
      f.Close();
    }
    umask(old);
    size_t gz = 0;
    for (const auto& name : Names(Dir())) {
      EXPECT_EQ(ModeOf(Dir() / name), 0600u) << name;
      gz += name.ends_with(".gz");
    }
    EXPECT_EQ(gz, 3u);
  }
}

// A reader in another account that watches the folder and opens each file the moment it
// appears reads nothing: there is no moment between the file's creation and its protection.
// (The folder is open to it here; which folders are is decided elsewhere.)
TEST_F(RotatingFileTest, AWatcherInAnotherAccountReadsNoFileAsItIsMade) {
  fs::create_directories(Dir());
  chmod(Dir().c_str(), 0755);
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const std::string dir = Dir().string();
  const std::string stop = (Dir() / "stop").string();
  int status = -1;
  // The watcher starts while this thread waits for it, so nothing of this process is busy
  // at the fork; it reports 0 (saw files, read none), 1 (read one) or 2 (saw none).
  std::thread watcher([&] {
    status = winsim::testing::RunAsUid(winsim::testing::kNobodyUid, [&] {
      int in = inotify_init1(IN_CLOEXEC);
      int dirfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (in < 0 || dirfd < 0 || inotify_add_watch(in, dir.c_str(), IN_CREATE) < 0) return 3;
      char one = 1;
      if (write(ready[1], &one, 1) != 1) return 3;
      alignas(inotify_event) char buf[16384];
      int seen = 0, readable = 0;
      for (;;) {
        ssize_t n = read(in, buf, sizeof buf);
        if (n <= 0) return 3;
        for (char* p = buf; p < buf + n;) {
          auto* e = reinterpret_cast<inotify_event*>(p);
          p += sizeof(inotify_event) + e->len;
          if (e->len == 0) continue;
          if (std::string_view(e->name) == "stop") return readable > 0 ? 1 : seen > 0 ? 0 : 2;
          ++seen;
          int fd = openat(dirfd, e->name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
          if (fd >= 0) {
            ++readable;
            close(fd);
          }
        }
      }
    });
  });
  char got = 0;
  ASSERT_EQ(read(ready[0], &got, 1), 1);
  {
    RotatingFile f({.path = "C:\\logs/app.log", .max_size = 1000, .compress = true});
    for (int i = 0; i < 150; ++i) {
      ASSERT_TRUE(f.Write("canary line\n").ok());
      ASSERT_TRUE(f.Rotate().ok());
    }
    f.Close();
  }
  std::ofstream(stop) << "";
  watcher.join();
  close(ready[0]);
  close(ready[1]);
  EXPECT_EQ(status, 0) << "1: another account read a log file; 2: it saw no file made";
}

// A link or another account's file planted at the log's name is never written through: it
// is moved aside as a rotated name would be, and the log begins anew as this account's own.
TEST_F(RotatingFileTest, APlantedLinkOrFileIsNeverWrittenInto) {
  fs::create_directories(Dir());
  const fs::path target = machine_.root() / "C" / "precious";
  const fs::path log = Dir() / "app.log";
  struct Case {
    const char* what;
    std::function<void()> plant;
  } cases[] = {
      {"a link to another file", [&] { fs::create_symlink(target, log); }},
      {"a link to a missing file", [&] { fs::create_symlink(Dir() / "nowhere", log); }},
      {"another account's file",
       [&] {
         std::ofstream(log) << "planted\n";
         ASSERT_EQ(chown(log.c_str(), winsim::testing::kNobodyUid, winsim::testing::kNobodyUid),
                   0);
         chmod(log.c_str(), 0666);
       }},
      {"a file open to others", [&] {
         std::ofstream(log) << "planted\n";
         chmod(log.c_str(), 0644);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(Dir());
    fs::create_directories(Dir());
    std::ofstream(target) << "untouched";
    c.plant();
    {
      RotatingFile f({.path = "C:\\logs/app.log", .max_size = 1000});
      ASSERT_TRUE(f.Write("secret line\n").ok());
      f.Close();
    }
    EXPECT_EQ(ReadFile(target), "untouched");
    EXPECT_FALSE(fs::exists(Dir() / "nowhere"));
    struct stat st {};
    ASSERT_EQ(lstat(log.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_uid, geteuid());
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(ReadFile(log), "secret line\n");
    // The planted entry is kept under a rotated name, not deleted.
    EXPECT_EQ(Names(Dir()).size(), 2u);
  }
}

}  // namespace
}  // namespace logging
