#include "userprompt/userprompt.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

#include "core/format.h"
#include "winsim/testing/temp_machine.h"

namespace userprompt {
namespace {

class TextSource : public ByteSource {
 public:
  // Hands the text out in pieces of `chunk` bytes, as a pipe may.
  explicit TextSource(std::string text, size_t chunk = 3) : text_(std::move(text)), chunk_(chunk) {}
  core::Result<size_t> Read(char* buffer, size_t size) override {
    size_t n = std::min({size, chunk_, text_.size() - pos_});
    text_.copy(buffer, n, pos_);
    pos_ += n;
    return n;
  }

 private:
  std::string text_;
  size_t chunk_;
  size_t pos_ = 0;
};

class FdSource : public ByteSource {
 public:
  explicit FdSource(int fd) : fd_(fd) {}
  core::Result<size_t> Read(char* buffer, size_t size) override {
    ssize_t n = ::read(fd_, buffer, size);
    if (n < 0) return core::Errorf("read: %d", errno);
    return static_cast<size_t>(n);
  }

 private:
  int fd_;
};

TEST(ConfirmationTest, Answers) {
  struct Case {
    std::string input;
    bool yes;
    std::string error;
    std::string out;  // after the question
  };
  const std::string q = "Go? (y/yes/N) [N]: ";
  for (const Case& c : {
           Case{"Y\n", true, "", ""},
           Case{"YES\n", true, "", ""},
           Case{"yes   \n", true, "", ""},
           Case{"  y\r\n", true, "", ""},
           Case{"\u00A0yes\u3000\n", true, "", ""},  // Unicode white space is trimmed too
           Case{"\n", false, "", "Exit without proceed\n"},
           Case{"N\n", false, "", "Exit without proceed\n"},
           Case{"no\n", false, "", "Exit without proceed\n"},
           Case{"yep\n", false, "", "Exit without proceed\n"},
           Case{"1\n", false, "", "Exit without proceed\n"},
           Case{"yes", false, "EOF", "Failed to read user input\n"},
           Case{"", false, "EOF", "Failed to read user input\n"},
       }) {
    SCOPED_TRACE(c.input);
    TextSource source(c.input);
    BufferedReader in(&source);
    std::ostringstream out;
    Prompt prompt(&in, &out);
    auto answer = prompt.ForConfirmation("Go?");
    if (c.error.empty()) {
      ASSERT_TRUE(answer.ok());
      EXPECT_EQ(*answer, c.yes);
    } else {
      ASSERT_FALSE(answer.ok());
      EXPECT_TRUE(answer.error().Is(ErrEOF));
    }
    EXPECT_EQ(out.str(), q + c.out);
  }
}

TEST(PasswordFromStdinTest, LineLimits) {
  struct Case {
    std::string input;
    std::string password;
    std::string error;
  };
  for (const Case& c : {
           Case{std::string(511, 'a') + "\n", std::string(511, 'a'), ""},
           Case{std::string(510, 'b') + "\r\n", std::string(510, 'b'), ""},
           Case{std::string(512, 'a') + "\n", "", "Password too long to read from stdin"},
           Case{std::string(511, 'b') + "\r\n", "", "Password too long to read from stdin"},
           Case{std::string(511, 'c'), std::string(511, 'c'), ""},
           Case{std::string(512, 'c'), "", "Password too long to read from stdin"},
           Case{"last line", "last line", ""},
           Case{"\n", "", ""},
           Case{"p\r\nq\n", "p", ""},
           Case{"", "", "Failed to read password from stdin: EOF"},
       }) {
    SCOPED_TRACE(c.input.size());
    TextSource source(c.input, 100);
    BufferedReader in(&source);
    std::ostringstream out;
    Prompt prompt(&in, &out);
    auto password = prompt.ForPassword(true, "ignored: ");
    if (c.error.empty()) {
      ASSERT_TRUE(password.ok()) << password.error().text();
      EXPECT_EQ(password->ClearText(), c.password);
    } else {
      ASSERT_FALSE(password.ok());
      EXPECT_EQ(password.error().text(), c.error);
    }
    EXPECT_EQ(out.str(), "");  // the prompt text is not used
  }
}

TEST(SharedReaderTest, AnOverLongLineIsRefusedWhole) {
  TextSource source(std::string(600, 'x') + "\nnext\n", 4096);
  BufferedReader in(&source);
  auto first = readPasswordFromStdin(in);
  ASSERT_FALSE(first.ok());
  EXPECT_TRUE(first.error().Is(errPasswordTooLongForStdin));
  auto second = readPasswordFromStdin(in);
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(second->ClearText(), "next");
}

TEST(SharedReaderTest, SeveralPromptsShareOneBuffer) {
  TextSource source("yes\nsecret\nno\n", 4096);  // all of it arrives in one read
  BufferedReader in(&source);
  std::ostringstream out;
  Prompt prompt(&in, &out);
  auto first = prompt.ForConfirmation("First?");
  auto password = prompt.ForPassword(true, "");
  auto second = prompt.ForConfirmation("Second?");
  ASSERT_TRUE(first.ok() && password.ok() && second.ok());
  EXPECT_TRUE(*first);
  EXPECT_EQ(password->ClearText(), "secret");
  EXPECT_FALSE(*second);
}

// A pseudo-terminal as descriptor 0 for the test's duration.
class PtyStdin {
 public:
  PtyStdin() {
    leader_ = posix_openpt(O_RDWR | O_NOCTTY);
    grantpt(leader_);
    unlockpt(leader_);
    follower_ = open(ptsname(leader_), O_RDWR | O_NOCTTY);
    saved_ = dup(0);
    dup2(follower_, 0);
  }
  ~PtyStdin() {
    dup2(saved_, 0);
    close(saved_);
    close(follower_);
    close(leader_);
  }
  void Type(std::string_view keys) {
    ASSERT_EQ(write(leader_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  }
  tcflag_t LocalFlags() {
    termios t{};
    tcgetattr(follower_, &t);
    return t.c_lflag & (ISIG | ICANON | ECHO);
  }

 private:
  int leader_ = -1, follower_ = -1, saved_ = -1;
};

TEST(MaskedEntryTest, OverAPseudoTerminal) {
  struct Case {
    std::string keys;
    std::string password;
    std::string error;
    std::string echo;
  };
  for (const Case& c : {
           Case{"ab\x7f"
                "d\r",
                "ad", "", "Password: **\b \b*\n"},
           Case{"ab\bd\n", "ad", "", "Password: **\b \b*\n"},
           Case{"\x7f\x7f"
                "a\r",
                "a", "", "Password: *\n"},  // nothing to erase: no echo
           Case{std::string("a\0b\r", 4), "ab", "", "Password: **\n"},
           Case{"\r", "", "", "Password: \n"},
           Case{"\xc3\xa9\x7f\r", "\xc3", "", "Password: **\b \b\n"},  // bytes, not characters
           Case{"se\x03", "", "interrupted", "Password: **\n"},
       }) {
    SCOPED_TRACE(c.keys);
    PtyStdin pty;
    const tcflag_t before = pty.LocalFlags();
    ASSERT_EQ(before, static_cast<tcflag_t>(ISIG | ICANON | ECHO));
    FdSource source(0);
    BufferedReader bytes(&source);
    std::ostringstream echo;
    reader r{GetStdHandle(STD_INPUT_HANDLE), &bytes};
    writer w{GetStdHandle(STD_OUTPUT_HANDLE), &echo};
    core::Result<std::string> password = core::Error("not run");
    std::thread entry([&] { password = getPasswd("Password: ", r, w); });
    // Keys typed before the switch to raw input would meet the line editor instead.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (pty.LocalFlags() != 0 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::yield();
    }
    ASSERT_EQ(pty.LocalFlags(), 0u);
    pty.Type(c.keys);
    entry.join();
    if (c.error.empty()) {
      ASSERT_TRUE(password.ok()) << password.error().text();
      EXPECT_EQ(*password, c.password);
    } else {
      ASSERT_FALSE(password.ok());
      EXPECT_EQ(password.error().text(), c.error);
    }
    EXPECT_EQ(echo.str(), c.echo);
    EXPECT_EQ(pty.LocalFlags(), before);  // the terminal echoes again
  }
}

TEST(MaskedEntryTest, EndOfInputIsAnError) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  ASSERT_EQ(write(fds[1], "ab", 2), 2);
  close(fds[1]);
  FdSource source(fds[0]);
  BufferedReader bytes(&source);
  std::ostringstream echo;
  reader r{nullptr, &bytes};  // no console
  writer w{nullptr, &echo};
  auto password = getPasswd("", r, w);
  close(fds[0]);
  ASSERT_FALSE(password.ok());
  EXPECT_TRUE(password.error().Is(ErrEOF));
  EXPECT_EQ(echo.str(), "**");  // no closing line end without a console
}

// The production path: the default prompt over the process's own standard input and output,
// in a child whose input is a pipe (no terminal) or a pseudo-terminal.
TEST(DefaultPromptTest, PipedInputWithoutTerminal) {
  char out_name[] = "/tmp/userprompt_out_XXXXXX";
  int out_fd = mkstemp(out_name);
  int status = winsim::testing::RunInChild([&] {
    int fds[2];
    if (pipe(fds) != 0) return 10;
    const std::string input = "yes\nfrom-stdin\nty\x7fped\n";
    if (write(fds[1], input.data(), input.size()) != static_cast<ssize_t>(input.size())) return 11;
    close(fds[1]);
    dup2(fds[0], 0);
    dup2(out_fd, 1);
    PromptInterface& prompt = DEFAULT_PROMPT();
    auto yes = prompt.ForConfirmation("Continue?");
    auto piped = prompt.ForPassword(true, "");
    auto typed = prompt.ForPassword(false, "Password: ");
    std::cout.flush();
    if (!yes.ok() || !*yes) return 1;
    if (!piped.ok() || piped->ClearText() != "from-stdin") return 2;
    if (!typed.ok() || typed->ClearText() != "tped") return 3;
    return 0;
  });
  std::ifstream in(out_name);
  std::stringstream ss;
  ss << in.rdbuf();
  close(out_fd);
  unlink(out_name);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(ss.str(), "Continue? (y/yes/N) [N]: Password: **\b \b***");
}

}  // namespace
}  // namespace userprompt
