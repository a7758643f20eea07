#include "userprompt/userprompt.h"

#include <cctype>
#include <cstring>
#include <iostream>

#include "core/format.h"
#include "platform/common/stdin.h"
#include "platform/logging/logging.h"
#include "platform/unicode/unicode.h"
#include "platform/winapi/winapi.h"

namespace userprompt {
namespace {

// Standard input, whatever it is redirected to.
class StdinSource : public ByteSource {
 public:
  core::Result<size_t> Read(char* buffer, size_t size) override {
    return common::ReadStandardInput(buffer, size);
  }
};

bool EqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

void Write(std::ostream& out, std::string_view text) {
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  out.flush();
  out.clear();
}

// Puts the console's saved mode back and ends the entry's line, whichever way the entry ends.
class ModeRestorer {
 public:
  ModeRestorer(HANDLE console, DWORD mode, writer& w) : console_(console), mode_(mode), w_(w) {}
  ~ModeRestorer() {
    SetConsoleMode(console_, mode_);
    Write(*w_.out, "\n");
  }
  ModeRestorer(const ModeRestorer&) = delete;
  ModeRestorer& operator=(const ModeRestorer&) = delete;

 private:
  HANDLE console_;
  DWORD mode_;
  writer& w_;
};

core::Result<std::string> ReadMasked(std::string_view prompt, reader& r, writer& w) {
  if (!prompt.empty()) Write(*w.out, prompt);
  std::string password;
  for (;;) {
    ASSIGN_OR_RETURN(uint8_t c, getch(r));
    switch (c) {
      case 0:
        break;
      case 3:
        return core::Error("interrupted");
      case 8:
      case 127:
        if (!password.empty()) {
          password.pop_back();
          Write(*w.out, "\b \b");
        }
        break;
      case 10:
      case 13:
        return password;
      default:
        password.push_back(static_cast<char>(c));
        Write(*w.out, "*");
    }
  }
}

}  // namespace

BufferedReader::BufferedReader(ByteSource* source, size_t size)
    : source_(source), buffer_(size == 0 ? 1 : size, '\0') {}

core::Result<bool> BufferedReader::Fill() {
  if (start_ > 0) {
    std::memmove(buffer_.data(), buffer_.data() + start_, end_ - start_);
    end_ -= start_;
    start_ = 0;
  }
  if (end_ == buffer_.size()) buffer_.resize(buffer_.size() * 2);
  ASSIGN_OR_RETURN(size_t n, source_->Read(buffer_.data() + end_, buffer_.size() - end_));
  end_ += n;
  return n > 0;
}

core::Result<std::string> BufferedReader::ReadString(char delim) {
  size_t scanned = start_;
  for (;;) {
    for (; scanned < end_; ++scanned) {
      if (buffer_[scanned] == delim) {
        std::string line = buffer_.substr(start_, scanned + 1 - start_);
        start_ = scanned + 1;
        return line;
      }
    }
    size_t offset = scanned - start_;
    ASSIGN_OR_RETURN(bool more, Fill());
    scanned = start_ + offset;
    if (!more) {
      start_ = end_;
      return ErrEOF;
    }
  }
}

core::Result<std::string> BufferedReader::ReadLimitedLine(size_t limit) {
  size_t scanned = start_;
  for (;;) {
    for (; scanned < end_ && scanned - start_ < limit; ++scanned) {
      if (buffer_[scanned] == '\n') {
        std::string line = buffer_.substr(start_, scanned - start_);
        start_ = scanned + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        return line;
      }
    }
    if (scanned - start_ >= limit) {
      // The over-long line is refused whole, so that the next prompt starts at the next line
      // instead of reading the rest of this one as its answer.
      start_ = scanned;
      for (;;) {
        core::Result<uint8_t> c = ReadByte();
        if (!c.ok() || *c == '\n') break;
      }
      return errPasswordTooLongForStdin;
    }
    size_t offset = scanned - start_;
    ASSIGN_OR_RETURN(bool more, Fill());
    scanned = start_ + offset;
    if (!more) {
      if (end_ == start_) return ErrEOF;
      std::string line = buffer_.substr(start_, end_ - start_);
      start_ = end_;
      return line;
    }
  }
}

core::Result<uint8_t> BufferedReader::ReadByte() {
  if (start_ == end_) {
    ASSIGN_OR_RETURN(bool more, Fill());
    if (!more) return ErrEOF;
  }
  return static_cast<uint8_t>(buffer_[start_++]);
}

BufferedReader& SharedStdin() {
  static StdinSource source;
  static BufferedReader reader(&source, 4096);
  return reader;
}

std::ostream& Prompt::Out() const { return testStdOut != nullptr ? *testStdOut : std::cout; }

core::Result<bool> Prompt::ForConfirmation(std::string_view text) {
  Write(Out(), std::string(text) + " (y/yes/N) [N]: ");
  core::Result<std::string> line = In().ReadString('\n');
  if (!line.ok()) {
    logging::Warnf("Failed to read user input: %v", line.error());
    if (testStdOut != nullptr) Write(*testStdOut, "Failed to read user input\n");
    return line.error();
  }
  std::string_view answer = unicode::TrimSpace(*line);  // Unicode white space too
  if (EqualFold(answer, "y") || EqualFold(answer, "yes")) return true;
  Write(Out(), "Exit without proceed\n");
  return false;
}

core::Result<common::SecretStringData> readPasswordFromStdin(BufferedReader& in) {
  core::Result<std::string> line = in.ReadLimitedLine(512);
  if (!line.ok()) {
    if (line.error().Is(errPasswordTooLongForStdin)) return line.error();
    return line.error().Wrap(core::Format("Failed to read password from stdin: %v", line.error()));
  }
  return common::SecretStringData(std::move(line).value());
}

core::Result<common::SecretStringData> Prompt::ForPassword(bool fromStdin,
                                                           std::string_view prompt) {
  if (fromStdin) return readPasswordFromStdin(In());
  reader r{GetStdHandle(STD_INPUT_HANDLE), &SharedStdin()};
  writer w{GetStdHandle(STD_OUTPUT_HANDLE), &std::cout};
  ASSIGN_OR_RETURN(std::string password, getPasswd(prompt, r, w));
  return common::SecretStringData(std::move(password));
}

PromptInterface& DEFAULT_PROMPT() {
  static Prompt prompt;
  return prompt;
}

core::Result<uint8_t> getch(reader& r) { return r.bytes->ReadByte(); }

core::Result<std::string> getPasswd(std::string_view prompt, reader& r, writer& w) {
  DWORD mode = 0;
  if (!GetConsoleMode(r.handle, &mode)) return ReadMasked(prompt, r, w);  // redirected input
  const DWORD raw =
      mode & ~static_cast<DWORD>(ENABLE_PROCESSED_INPUT | ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT);
  if (!SetConsoleMode(r.handle, raw)) return winapi::SystemError(GetLastError());
  ModeRestorer restore(r.handle, mode, w);
  return ReadMasked(prompt, r, w);
}

}  // namespace userprompt
