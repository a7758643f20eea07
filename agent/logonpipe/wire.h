// The logon pipe's three field encodings over 4096-byte buffers, the request encodings and the
// action codes of ChallengeResponse.
//
//   message id  2 bytes, signed 16-bit little-endian
//   byte        1 byte (flag, count, or a signed action code)
//   line        UTF-8 text and one line feed; a carriage return before it is part of the text
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "agent/logonpipe/stream.h"
#include "core/result.h"

namespace agent {

inline constexpr size_t kReadBufferSize = 4096;
inline constexpr size_t kWriteBufferSize = 4096;
// The longest text of a request field, and of a Log message, without its line feed.
inline constexpr size_t kMaxFieldLine = 64 * 1024;
inline constexpr size_t kMaxLogLine = 8 * 1024;

// Message ids of the requests.
inline constexpr int16_t kMsgLog = 0;
inline constexpr int16_t kMsgInitAuth = 1;
inline constexpr int16_t kMsgChallengeResponse = 2;
inline constexpr int16_t kMsgMagicPasswordTrade = 3;

// The text the cloud is sent for a ChallengeResponse action code; any unknown code gives "".
std::string_view ActionText(int8_t code);

// Reads fields from a stream through a buffer of kReadBufferSize bytes.
class BufferedReader {
 public:
  explicit BufferedReader(Stream& stream) : stream_(stream) {}

  // ErrEOF when the stream ends before the first byte, ErrUnexpectedEOF after it.
  core::Result<int16_t> ReadMessageId();
  core::Result<uint8_t> ReadByte();
  // The bytes up to the first line feed; the line feed is kept when `keep_line_feed`. More than
  // `max_text` bytes before a line feed fail with ErrLineTooLong. A failure drops what was read.
  core::Result<std::string> ReadLine(size_t max_text, bool keep_line_feed = false);

  // Bytes read from the stream that no field has taken yet.
  size_t Buffered() const { return end_ - start_; }

 private:
  // Refills an empty buffer; the stream's error as it came.
  core::Status Fill();

  Stream& stream_;
  unsigned char buffer_[kReadBufferSize];
  size_t start_ = 0;
  size_t end_ = 0;
};

// Collects one reply in a buffer of kWriteBufferSize bytes and writes it out when the buffer is
// full and at Flush. Failures are not reported to the reply writers: a broken connection shows
// at its next read. A line feed inside a text becomes a blank, so no text can end a line early or
// add a field; a carriage return stays as sent (the reader ends a line at its line feed only, so
// a password typed with CR LF line ends comes back as it was given).
class BufferedWriter {
 public:
  explicit BufferedWriter(Stream& stream) : stream_(stream) {}

  void WriteByte(uint8_t b);
  void WriteLine(std::string_view text);
  void WriteRaw(std::string_view bytes);
  void Flush();

  // Whether a write to the stream has failed since the last Flush.
  bool failed() const { return failed_; }

 private:
  void Drain();

  Stream& stream_;
  unsigned char buffer_[kWriteBufferSize];
  size_t used_ = 0;
  bool failed_ = false;
};

// A text as a line is written: each line feed replaced by a blank, then one line feed.
std::string EncodeLine(std::string_view text);

// The requests as the client sends them (its lines are sent as given, with one line feed).
std::string EncodeMessageId(int16_t id);
std::string EncodeLogRequest(std::string_view text);
std::string EncodeInitAuthRequest(std::string_view user);
std::string EncodeChallengeResponseRequest(int8_t action, std::string_view session_id,
                                           std::string_view mechanism_id, std::string_view answer);
std::string EncodeMagicPasswordTradeRequest(std::string_view user, std::string_view password);

}  // namespace agent
