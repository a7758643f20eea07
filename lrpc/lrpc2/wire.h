// LRPC2 on the wire: the version handshake, the 34-byte message header, the body codec with
// its tagged values, the protocol's errors and its status codes. Every integer is little-endian.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/result.h"
#include "lrpc/pipeio/pipeio.h"
#include "lrpc/value.h"
#include "platform/random/random.h"

namespace lrpc2 {

using lrpc::Value;
using lrpc::ValueList;
using Bytes = std::vector<uint8_t>;

inline constexpr uint32_t kMagicNum = 0xabcd8012;
inline constexpr uint16_t kHeaderLen = 34;
inline constexpr uint32_t kVersion = 4;
inline constexpr uint32_t kMaxMsgDataLen = 1048576;
inline constexpr uint32_t kHandshakeAck = 1;
inline constexpr uint32_t kHandshakeNack = 0;

extern const core::Error LRPC2_ERR_BAD_MAGIC_NUM;
extern const core::Error LRPC2_ERR_BAD_HEADER_LEN;
extern const core::Error LRPC2_ERR_MSG_VER_MISMATCH;
extern const core::Error LRPC2_ERR_BAD_MSG_LEN;
extern const core::Error LRPC2_ERR_PROCESS_ID_MISMATCH;
extern const core::Error LRPC2_ERR_SEQ_NUM_MISMATCH;
extern const core::Error LRPC2_ERR_NAME_NOT_SUPPORTED;
extern const core::Error LRPC2_ERR_MSG_TOO_LONG;
extern const core::Error MSG_UNEXPECTED_DATA;
extern const core::Error MSG_INCORRECT_TYPE;
extern const core::Error MSG_AT_MSG_END;
extern const core::Error MSG_NOT_COMPLETE;
extern const core::Error MSG_ENC_TYPE_NOSUPP;
extern const core::Error MSG_ENC_ERROR;
extern const core::Error MSG_INVALID;
extern const core::Error MSG_BAD_HANDSHAKE_SIZE;
extern const core::Error MSG_BAD_VERSION;
extern const core::Error MSG_BAD_CONTEXT;
// Part of a fixed-size field, header or body before the stream ended (the end before its
// first byte is pipeio::ErrEOF itself).
extern const core::Error ErrUnexpectedEOF;
// A secret too long for the 16-bit cipher length.
extern const core::Error ErrSecretTooLong;
// A length or count that the rest of the body cannot hold.
extern const core::Error ErrBadLength;

struct LrpcNameStatus {
  std::string Name;
  int32_t Value = 0;
};
// Every status in registration order.
const std::vector<LrpcNameStatus>& LrpcAllStatus();
int32_t NewLrpcStatus(const std::string& name, int32_t value);

extern const int32_t LRPC2_CONTROL_CONNECTED;
extern const int32_t LRPC2_CONTROL_DISCONNECTED;
extern const int32_t LRPC2_CONTROL_SUCCESS;
extern const int32_t LRPC2_CONTROL_IN_PROGRESS;
extern const int32_t LRPC2_CONTROL_NOT_AUTHORIZED;
extern const int32_t LRPC2_CONTROL_FAILED;
extern const int32_t LRPC2_WRELL_SUCCESS;
extern const int32_t LRPC2_WRELL_FAILURE;
extern const int32_t LRPC2_WRELL_NOT_AUTHORIZED;
extern const int32_t LRPC2_WRELL_BAD_PARAMETER;

// Consumes a byte buffer from its front.
class Reader {
 public:
  explicit Reader(std::span<const uint8_t> data) : data_(data) {}
  size_t left() const { return data_.size() - pos_; }
  // Exactly `n` bytes: pipeio::ErrEOF when none is left, ErrUnexpectedEOF (and the rest
  // consumed) when fewer are.
  core::Status ReadFull(void* out, size_t n);
  template <typename T>
  core::Result<T> Read() {
    uint8_t b[sizeof(T)];
    RETURN_IF_ERROR(ReadFull(b, sizeof(T)));
    T v = 0;
    for (size_t i = 0; i < sizeof(T); ++i) v |= static_cast<T>(static_cast<T>(b[i]) << (8 * i));
    return v;
  }
  // Up to `n` bytes, fewer when the buffer ends first.
  std::span<const uint8_t> Next(size_t n);

 private:
  std::span<const uint8_t> data_;
  size_t pos_ = 0;
};

template <typename T>
void Put(Bytes& out, T v) {
  for (size_t i = 0; i < sizeof(T); ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

struct lrpc2HeaderV4 {
  uint32_t magicNum = kMagicNum;
  uint16_t headerLen = kHeaderLen;
  uint32_t version = kVersion;
  uint64_t pid = 0;
  uint32_t sequenceNum = 0;
  uint64_t timestamp = 0;
  uint32_t msgDataLen = 0;

  core::Status encodeHeader(Bytes& out) const;
  core::Status decodeHeader(Reader& in);
  core::Status verifyHeader() const;
  static constexpr uint32_t HeaderLen() { return kHeaderLen; }
  friend bool operator==(const lrpc2HeaderV4&, const lrpc2HeaderV4&) = default;
};

// How a value prints in a log line ("%v"); a secret prints as "******".
std::string Printable(const Value& v);

// The whole body: the id, the values, the end tag.
core::Result<Bytes> encode(uint16_t id, const ValueList& values);
// As above with the protected values' random draws from `source` (empty: the secure source).
core::Result<Bytes> encode(uint16_t id, const ValueList& values, const rng::ByteSource& source);

struct Message {
  uint16_t id = 0;
  ValueList values;
};
core::Result<Message> decode(std::span<const uint8_t> body);

// The shared reader of tags 4 to 6: the bytes, or none for length -1.
core::Result<std::optional<Bytes>> msgReadString2ByteBuffer(Reader& in);

// Protected values (tag 9). The writer appends the whole value, tag included, or nothing.
core::Status msgWriteSecretString(Bytes& out, const common::SecretString& secret,
                                  const rng::ByteSource& source = {});
// Reads the rest of a protected value after its tag: the text and its closing zero.
core::Result<Bytes> msgReadProtectedBlob(Reader& in);

// One write of all the bytes; one read into the buffer (pipeio::ErrEOF itself at the end).
core::Status write(pipeio::Conn* conn, const Bytes* bytes);
core::Result<size_t> read(pipeio::Conn* conn, std::span<uint8_t> buffer);
// The reading side of a connection, with `read` underneath. A small read takes up to 4 KiB
// into a buffer of its own, so that a header and a short body arrive with one read; a body
// grows as its bytes come (from 4 KiB, doubling), so that a peer announcing a large body and
// sending little costs little. The end of the stream inside a header or body gives
// ErrUnexpectedEOF; before its first byte, pipeio::ErrEOF.
class StreamReader {
 public:
  explicit StreamReader(pipeio::Conn* conn = nullptr) : conn_(conn) {}
  void reset(pipeio::Conn* conn) {
    conn_ = conn;
    pos_ = end_ = 0;
  }
  // At least one byte: what is buffered, else one read.
  core::Result<size_t> ReadSome(std::span<uint8_t> out);
  core::Status ReadFull(std::span<uint8_t> out);
  core::Result<Bytes> ReadBody(uint32_t len);

 private:
  static constexpr size_t kChunk = 4096;
  pipeio::Conn* conn_;
  Bytes buf_;  // made on the first small read
  size_t pos_ = 0, end_ = 0;
};

// True for a pipe-layer failure whose cause is a time-out or a broken pipe.
bool IsTimeoutOrBrokenPipe(const core::Error& err);

}  // namespace lrpc2
