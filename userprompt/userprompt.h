// Asking the user: a yes-or-no confirmation that defaults to no, and a password read either as
// one line of standard input (for scripts) or typed at the console with "*" echoed per byte.
//
// Every prompt of the process reads standard input through one shared buffered reader
// (SharedStdin), so that answers piped to several prompts in a row reach each of them instead
// of being swallowed by the first reader's buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

#include "core/result.h"
#include "platform/common/secret.h"
#include "platform/win32.h"

namespace userprompt {

// The end of input.
inline const core::Error ErrEOF = core::Error::Sentinel("EOF");
inline const core::Error errPasswordTooLongForStdin =
    core::Error::Sentinel("Password too long to read from stdin");

// A source of bytes: Read gives how many it put into `buffer`, 0 at the end of input.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual core::Result<size_t> Read(char* buffer, size_t size) = 0;
};

class BufferedReader {
 public:
  explicit BufferedReader(ByteSource* source, size_t size = 4096);

  // Up to and including `delim`; ErrEOF (the partial text dropped) when the input ends first.
  core::Result<std::string> ReadString(char delim);
  // One line without its "\n" or "\r\n", which must end within `limit` bytes (the line end
  // included) or the result is errPasswordTooLongForStdin (and the whole line is skipped); a
  // last line without a line end is given as it is, and no byte at all gives ErrEOF.
  core::Result<std::string> ReadLimitedLine(size_t limit);
  core::Result<uint8_t> ReadByte();

 private:
  // Reads more into the buffer; false at the end of input.
  core::Result<bool> Fill();

  ByteSource* source_;
  std::string buffer_;
  size_t start_ = 0, end_ = 0;
};

// The process-wide reader of standard input.
BufferedReader& SharedStdin();

// The two views of a console stream that the masked entry uses.
struct reader {
  HANDLE handle;
  BufferedReader* bytes;
};
struct writer {
  HANDLE handle;
  std::ostream* out;
};

class PromptInterface {
 public:
  virtual ~PromptInterface() = default;
  virtual core::Result<bool> ForConfirmation(std::string_view text) = 0;
  virtual core::Result<common::SecretStringData> ForPassword(bool fromStdin,
                                                             std::string_view prompt) = 0;
};

// Null fields mean the process's standard input and output.
class Prompt : public PromptInterface {
 public:
  Prompt() = default;
  Prompt(BufferedReader* testStdIn, std::ostream* testStdOut)
      : testStdIn(testStdIn), testStdOut(testStdOut) {}

  core::Result<bool> ForConfirmation(std::string_view text) override;
  core::Result<common::SecretStringData> ForPassword(bool fromStdin,
                                                     std::string_view prompt) override;

  BufferedReader* testStdIn = nullptr;
  std::ostream* testStdOut = nullptr;

 private:
  BufferedReader& In() const { return testStdIn != nullptr ? *testStdIn : SharedStdin(); }
  std::ostream& Out() const;
};

// The prompt over the process's standard input and output.
PromptInterface& DEFAULT_PROMPT();

core::Result<common::SecretStringData> readPasswordFromStdin(BufferedReader& in);
// The masked entry. When the reader is a console, its mode is switched to raw input for the
// entry and restored (with a closing line end) on every way out.
core::Result<std::string> getPasswd(std::string_view prompt, reader& r, writer& w);
core::Result<uint8_t> getch(reader& r);

}  // namespace userprompt
