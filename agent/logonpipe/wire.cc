#include "agent/logonpipe/wire.h"

#include <algorithm>
#include <cstring>

namespace agent {

std::string_view ActionText(int8_t code) {
  // A switch, not an index: the code is a signed byte from the client.
  switch (code) {
    case 0:
      return "Answer";
    case 1:
      return "StartOOB";
    case 2:
      return "Poll";
    case 3:
      return "ForgotPassword";
    default:
      return "";
  }
}

core::Status BufferedReader::Fill() {
  start_ = end_ = 0;
  ASSIGN_OR_RETURN(size_t n, stream_.Read(buffer_, sizeof buffer_));
  end_ = std::min(n, sizeof buffer_);
  return core::Ok();
}

core::Result<uint8_t> BufferedReader::ReadByte() {
  if (start_ == end_) {
    core::Status st = Fill();
    if (!st.ok()) return st.error();
  }
  return buffer_[start_++];
}

core::Result<int16_t> BufferedReader::ReadMessageId() {
  ASSIGN_OR_RETURN(uint8_t low, ReadByte());
  auto high = ReadByte();
  if (!high.ok()) {
    if (high.error().Is(ErrEOF)) return ErrUnexpectedEOF;
    return high.error();
  }
  return static_cast<int16_t>(static_cast<uint16_t>(low) | (static_cast<uint16_t>(*high) << 8));
}

core::Result<std::string> BufferedReader::ReadLine(size_t max_text, bool keep_line_feed) {
  std::string line;
  for (;;) {
    if (start_ == end_) {
      core::Status st = Fill();
      if (!st.ok()) {
        if (st.error().Is(ErrEOF) && !line.empty()) return ErrUnexpectedEOF;
        return st.error();
      }
    }
    const unsigned char* begin = buffer_ + start_;
    const unsigned char* lf =
        static_cast<const unsigned char*>(std::memchr(begin, '\n', end_ - start_));
    size_t take = lf != nullptr ? static_cast<size_t>(lf - begin) : end_ - start_;
    if (line.size() + take > max_text) return ErrLineTooLong;
    line.append(reinterpret_cast<const char*>(begin), take);
    start_ += take;
    if (lf != nullptr) {
      ++start_;
      if (keep_line_feed) line.push_back('\n');
      return line;
    }
  }
}

void BufferedWriter::Drain() {
  if (used_ == 0) return;
  if (!failed_ && !stream_.Write(buffer_, used_).ok()) failed_ = true;
  used_ = 0;
}

void BufferedWriter::WriteRaw(std::string_view bytes) {
  while (!bytes.empty()) {
    if (used_ == sizeof buffer_) Drain();
    size_t n = std::min(bytes.size(), sizeof buffer_ - used_);
    std::memcpy(buffer_ + used_, bytes.data(), n);
    used_ += n;
    bytes.remove_prefix(n);
  }
}

void BufferedWriter::WriteByte(uint8_t b) {
  char c = static_cast<char>(b);
  WriteRaw(std::string_view(&c, 1));
}

void BufferedWriter::WriteLine(std::string_view text) { WriteRaw(EncodeLine(text)); }

void BufferedWriter::Flush() {
  Drain();
  failed_ = false;
}

std::string EncodeLine(std::string_view text) {
  std::string out(text);
  std::replace(out.begin(), out.end(), '\n', ' ');
  out.push_back('\n');
  return out;
}

std::string EncodeMessageId(int16_t id) {
  auto u = static_cast<uint16_t>(id);
  return {static_cast<char>(u & 0xff), static_cast<char>(u >> 8)};
}

namespace {
std::string RequestLine(std::string_view text) {
  std::string out(text);
  out.push_back('\n');
  return out;
}
}  // namespace

std::string EncodeLogRequest(std::string_view text) {
  return EncodeMessageId(kMsgLog) + RequestLine(text);
}

std::string EncodeInitAuthRequest(std::string_view user) {
  return EncodeMessageId(kMsgInitAuth) + RequestLine(user);
}

std::string EncodeChallengeResponseRequest(int8_t action, std::string_view session_id,
                                           std::string_view mechanism_id, std::string_view answer) {
  return EncodeMessageId(kMsgChallengeResponse) + static_cast<char>(action) +
         RequestLine(session_id) + RequestLine(mechanism_id) + RequestLine(answer);
}

std::string EncodeMagicPasswordTradeRequest(std::string_view user, std::string_view password) {
  return EncodeMessageId(kMsgMagicPasswordTrade) + RequestLine(user) + RequestLine(password);
}

}  // namespace agent
