#include "lrpc/lrpc2/wire.h"

#include <cstring>
#include <type_traits>

#include "core/format.h"
#include "platform/logging/logging.h"
#include "platform/win32.h"

namespace lrpc2 {

const core::Error LRPC2_ERR_BAD_MAGIC_NUM = core::Error::Sentinel("Bad magic number");
const core::Error LRPC2_ERR_BAD_HEADER_LEN = core::Error::Sentinel("Bad header length");
const core::Error LRPC2_ERR_MSG_VER_MISMATCH = core::Error::Sentinel("Message version mismatched");
const core::Error LRPC2_ERR_BAD_MSG_LEN = core::Error::Sentinel("Bad message length");
const core::Error LRPC2_ERR_PROCESS_ID_MISMATCH = core::Error::Sentinel("Process ID mismatched");
const core::Error LRPC2_ERR_SEQ_NUM_MISMATCH = core::Error::Sentinel("Sequence number mismatched");
const core::Error LRPC2_ERR_NAME_NOT_SUPPORTED =
    core::Error::Sentinel("Send command by name is not supported");
const core::Error LRPC2_ERR_MSG_TOO_LONG =
    core::Error::Sentinel("Message length exceeds LRPC2 limit");
const core::Error MSG_UNEXPECTED_DATA =
    core::Error::Sentinel("Lrpc message contain unexpected data");
const core::Error MSG_INCORRECT_TYPE =
    core::Error::Sentinel("Incorrect data type found in lrpc message");
const core::Error MSG_AT_MSG_END = core::Error::Sentinel("Already at end of lrpc message");
const core::Error MSG_NOT_COMPLETE = core::Error::Sentinel("Lrpc message is incomplete");
const core::Error MSG_ENC_TYPE_NOSUPP =
    core::Error::Sentinel("Enc type is not suported for encrypt/decrypt lrpc message");
const core::Error MSG_ENC_ERROR =
    core::Error::Sentinel("Error while encrypt/decrypt protected lrpc message");
const core::Error MSG_INVALID = core::Error::Sentinel("Lrpc Message is invalid");
const core::Error MSG_BAD_HANDSHAKE_SIZE =
    core::Error::Sentinel("LRPC2 handshake request size mismatched");
const core::Error MSG_BAD_VERSION = core::Error::Sentinel("Unknown LRPC2 version");
const core::Error MSG_BAD_CONTEXT = core::Error::Sentinel("Incorrect response context");
const core::Error ErrUnexpectedEOF = core::Error::Sentinel("unexpected EOF");
const core::Error ErrSecretTooLong =
    core::Error::Sentinel("Secret is too long for an LRPC2 protected value");
const core::Error ErrBadLength =
    core::Error::Sentinel("Length or count in LRPC2 message exceeds the remaining bytes");

namespace {
std::vector<LrpcNameStatus>& StatusList() {
  static auto* list = new std::vector<LrpcNameStatus>();
  return *list;
}
}  // namespace

const std::vector<LrpcNameStatus>& LrpcAllStatus() { return StatusList(); }

int32_t NewLrpcStatus(const std::string& name, int32_t value) {
  StatusList().push_back({name, value});
  return value;
}

const int32_t LRPC2_CONTROL_CONNECTED = NewLrpcStatus("LRPC2_CONTROL_CONNECTED", 0);
const int32_t LRPC2_CONTROL_DISCONNECTED = NewLrpcStatus("LRPC2_CONTROL_DISCONNECTED", 1);
const int32_t LRPC2_CONTROL_SUCCESS = NewLrpcStatus("LRPC2_CONTROL_SUCCESS", 0);
const int32_t LRPC2_CONTROL_IN_PROGRESS = NewLrpcStatus("LRPC2_CONTROL_IN_PROGRESS", 1);
const int32_t LRPC2_CONTROL_NOT_AUTHORIZED = NewLrpcStatus("LRPC2_CONTROL_NOT_AUTHORIZED", 2);
const int32_t LRPC2_CONTROL_FAILED = NewLrpcStatus("LRPC2_CONTROL_FAILED", 3);
const int32_t LRPC2_WRELL_SUCCESS = NewLrpcStatus("LRPC2_WRELL_SUCCESS", 0);
const int32_t LRPC2_WRELL_FAILURE = NewLrpcStatus("LRPC2_WRELL_FAILURE", 1);
const int32_t LRPC2_WRELL_NOT_AUTHORIZED = NewLrpcStatus("LRPC2_WRELL_NOT_AUTHORIZED", 2);
const int32_t LRPC2_WRELL_BAD_PARAMETER = NewLrpcStatus("LRPC2_WRELL_BAD_PARAMETER", 3);

core::Status Reader::ReadFull(void* out, size_t n) {
  if (n == 0) return core::Ok();
  if (left() == 0) return pipeio::ErrEOF;
  if (left() < n) {
    pos_ = data_.size();
    return ErrUnexpectedEOF;
  }
  std::memcpy(out, data_.data() + pos_, n);
  pos_ += n;
  return core::Ok();
}

std::span<const uint8_t> Reader::Next(size_t n) {
  n = std::min(n, left());
  auto s = data_.subspan(pos_, n);
  pos_ += n;
  return s;
}

// ---- header ----

core::Status lrpc2HeaderV4::encodeHeader(Bytes& out) const {
  Put(out, magicNum);
  Put(out, headerLen);
  Put(out, version);
  Put(out, pid);
  Put(out, sequenceNum);
  Put(out, timestamp);
  Put(out, msgDataLen);
  return core::Ok();
}

namespace {
template <typename T>
core::Status ReadField(Reader& in, T& field, const char* what) {
  auto v = in.Read<T>();
  if (!v.ok()) {
    logging::Debugf("Failed to read %s from header: %v", what, v.error());
    return v.error();
  }
  field = *v;
  return core::Ok();
}
}  // namespace

core::Status lrpc2HeaderV4::decodeHeader(Reader& in) {
  RETURN_IF_ERROR(ReadField(in, magicNum, "magic number"));
  RETURN_IF_ERROR(ReadField(in, headerLen, "header length"));
  RETURN_IF_ERROR(ReadField(in, version, "version"));
  RETURN_IF_ERROR(ReadField(in, pid, "pid"));
  RETURN_IF_ERROR(ReadField(in, sequenceNum, "sequence number"));
  RETURN_IF_ERROR(ReadField(in, timestamp, "timestamp"));
  RETURN_IF_ERROR(ReadField(in, msgDataLen, "message data length"));
  return core::Ok();
}

core::Status lrpc2HeaderV4::verifyHeader() const {
  if (magicNum != kMagicNum) return LRPC2_ERR_BAD_MAGIC_NUM;
  if (headerLen != kHeaderLen) return LRPC2_ERR_BAD_HEADER_LEN;
  if (version != kVersion) return LRPC2_ERR_MSG_VER_MISMATCH;
  if (msgDataLen > kMaxMsgDataLen) return LRPC2_ERR_BAD_MSG_LEN;
  return core::Ok();
}

// ---- body ----

namespace {

enum Tag : uint8_t {
  kEnd = 0,
  kBool = 1,
  kInt32 = 2,
  kUint32 = 3,
  kText = 4,
  kBytes5 = 5,
  kBytes = 6,
  kTextList = 7,
  kTextMap = 8,
  kSecret = 9,
};

void PutText(Bytes& out, std::string_view s) {
  Put(out, static_cast<uint32_t>(s.size()));
  out.insert(out.end(), s.begin(), s.end());
}

}  // namespace

std::string Printable(const Value& v) {
  return std::visit(
      [](const auto& x) -> std::string {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, lrpc::Nil>) {
          return "<nil>";
        } else if constexpr (std::is_same_v<T, lrpc::Int>) {
          return core::Format("%d", x.v);
        } else if constexpr (std::is_same_v<T, uint8_t>) {
          return core::Format("%d", static_cast<unsigned>(x));
        } else if constexpr (std::is_integral_v<T>) {
          return core::Format("%v", x);
        } else if constexpr (std::is_same_v<T, std::string>) {
          return x;
        } else if constexpr (std::is_same_v<T, common::SecretStringData>) {
          return x.String();
        } else {
          return "[...]";
        }
      },
      v);
}

core::Result<Bytes> encode(uint16_t id, const ValueList& values) { return encode(id, values, {}); }

core::Result<Bytes> encode(uint16_t id, const ValueList& values, const rng::ByteSource& source) {
  Bytes out;
  Put(out, id);
  for (const Value& value : values) {
    core::Status st = std::visit(
        [&](const auto& x) -> core::Status {
          using T = std::decay_t<decltype(x)>;
          if constexpr (std::is_same_v<T, lrpc::Nil>) {
            out.push_back(kText);
            Put(out, static_cast<int32_t>(-1));
          } else if constexpr (std::is_same_v<T, bool>) {
            out.push_back(kBool);
            out.push_back(x ? 1 : 0);
          } else if constexpr (std::is_same_v<T, int32_t>) {
            out.push_back(kInt32);
            Put(out, x);
          } else if constexpr (std::is_same_v<T, uint32_t>) {
            out.push_back(kUint32);
            Put(out, x);
          } else if constexpr (std::is_same_v<T, std::string>) {
            out.push_back(kText);
            PutText(out, x);
          } else if constexpr (std::is_same_v<T, lrpc::Bytes>) {
            out.push_back(kBytes);
            Put(out, static_cast<uint32_t>(x.size()));
            out.insert(out.end(), x.begin(), x.end());
          } else if constexpr (std::is_same_v<T, lrpc::StringList>) {
            out.push_back(kTextList);
            Put(out, static_cast<uint32_t>(x.size()));
            for (const auto& s : x) PutText(out, s);
          } else if constexpr (std::is_same_v<T, lrpc::StringMap>) {
            out.push_back(kTextMap);
            Put(out, static_cast<uint32_t>(x.size()));
            for (const auto& [k, v] : x) {
              PutText(out, k);
              PutText(out, v);
            }
          } else if constexpr (std::is_same_v<T, lrpc::Uint32List>) {
            // Nothing marks the list: the reader sees that many separate uint32 values.
            for (uint32_t e : x) {
              out.push_back(kUint32);
              Put(out, e);
            }
          } else if constexpr (std::is_same_v<T, common::SecretStringData>) {
            return msgWriteSecretString(out, x, source);
          } else {
            std::string line = core::Format(
                "Internal error. Failed to put bytes into LRPC2 message (ID: %v, value: %v, "
                "type: %s)",
                id, Printable(value), std::string(lrpc::KindName(value)));
            logging::Info(line);
            return core::Error(line);
          }
          return core::Ok();
        },
        value);
    if (!st.ok()) return st.error();
  }
  out.push_back(kEnd);
  return out;
}

core::Result<std::optional<Bytes>> msgReadString2ByteBuffer(Reader& in) {
  int32_t n = in.Read<int32_t>().value_or(0);
  if (n == -1) return std::optional<Bytes>();
  if (n < -1) return MSG_INVALID;
  if (n > 0 && in.left() == 0) return pipeio::ErrEOF;
  if (in.left() < static_cast<size_t>(n)) return MSG_INVALID;
  auto s = in.Next(static_cast<size_t>(n));
  return std::optional<Bytes>(Bytes(s.begin(), s.end()));
}

namespace {

// One element of a list or map: a length and at most that many bytes (the body's end cuts it
// short; the missing end tag then fails the message).
core::Result<std::string> ReadElement(Reader& in) {
  int32_t n = in.Read<int32_t>().value_or(0);
  if (n < 0) return ErrBadLength;
  auto s = in.Next(static_cast<size_t>(n));
  return std::string(s.begin(), s.end());
}

// A count of elements of at least `min_size` bytes each, checked before any room is taken.
core::Result<uint32_t> ReadCount(Reader& in, size_t min_size) {
  uint32_t n = in.Read<uint32_t>().value_or(0);
  if (n > in.left() / min_size) return ErrBadLength;
  return n;
}

}  // namespace

core::Result<Message> decode(std::span<const uint8_t> body) {
  Reader in(body);
  Message m;
  auto id = in.Read<uint16_t>();
  if (!id.ok()) {
    // A body of one byte ends before its id as much as an empty one: both are the end of the
    // stream to the caller, not a value cut short.
    std::string text = core::Format("Failed to read LRPC2 message ID: %v", pipeio::ErrEOF);
    logging::Debug(text);
    return pipeio::ErrEOF.Wrap(text);
  }
  m.id = *id;
  for (;;) {
    auto tag = in.Read<uint8_t>();
    if (!tag.ok()) {
      std::string text =
          core::Format("Failed to read message type while processing LRPC2 message (ID: %v): %v",
                       m.id, tag.error());
      logging::Debug(text);
      return tag.error().Wrap(text);
    }
    switch (*tag) {
      case kEnd:
        return m;
      case kBool:
        m.values.emplace_back(in.Read<uint8_t>().value_or(0) != 0);
        break;
      case kInt32:
        m.values.emplace_back(in.Read<int32_t>().value_or(0));
        break;
      case kUint32:
        m.values.emplace_back(in.Read<uint32_t>().value_or(0));
        break;
      case kText: {
        ASSIGN_OR_RETURN(auto b, msgReadString2ByteBuffer(in));
        if (!b) {
          m.values.emplace_back(lrpc::Nil{});
        } else {
          m.values.emplace_back(std::string(b->begin(), b->end()));
        }
        break;
      }
      case kBytes5:
      case kBytes: {
        ASSIGN_OR_RETURN(auto b, msgReadString2ByteBuffer(in));
        m.values.emplace_back(b ? std::move(*b) : lrpc::Bytes());
        break;
      }
      case kTextList: {
        ASSIGN_OR_RETURN(uint32_t count, ReadCount(in, 4));
        lrpc::StringList list;
        list.reserve(count);
        for (uint32_t i = 0; i < count; ++i) {
          ASSIGN_OR_RETURN(auto s, ReadElement(in));
          list.push_back(std::move(s));
        }
        m.values.emplace_back(std::move(list));
        break;
      }
      case kTextMap: {
        ASSIGN_OR_RETURN(uint32_t count, ReadCount(in, 8));
        lrpc::StringMap map;
        for (uint32_t i = 0; i < count; ++i) {
          ASSIGN_OR_RETURN(auto k, ReadElement(in));
          ASSIGN_OR_RETURN(auto v, ReadElement(in));
          map[std::move(k)] = std::move(v);
        }
        m.values.emplace_back(std::move(map));
        break;
      }
      case kSecret: {
        auto plain = msgReadProtectedBlob(in);
        if (!plain.ok()) {
          logging::Debugf(
              "Internal error. Failed to read protected blob while processing LRPC2 message (ID: "
              "%v): %v",
              m.id, plain.error());
          return plain.error();
        }
        // The writer's closing zero goes; the reader's checks leave at least one byte.
        m.values.emplace_back(
            common::SecretStringData(std::string(plain->begin(), plain->end() - 1)));
        std::fill(plain->begin(), plain->end(), 0);
        break;
      }
      default:
        logging::Debugf(
            "Internal error. Unsupported message type found while processing LRPC2 message (ID: "
            "%v)",
            m.id);
        return MSG_INCORRECT_TYPE;
    }
  }
}

// ---- connection helpers ----

bool IsTimeoutOrBrokenPipe(const core::Error& err) {
  if (err.Is(pipeio::ErrTimeout)) return true;
  auto code = err.FindWindowsCode();
  return code && (*code == ERROR_BROKEN_PIPE || *code == ERROR_NO_DATA ||
                  *code == ERROR_PIPE_NOT_CONNECTED);
}

namespace {
// A failure of the pipe operation itself (as opposed to the end of the stream).
bool IsPipeOpError(const core::Error& err) {
  return err.Is(pipeio::ErrTimeout) || err.Is(pipeio::ErrClosed) ||
         err.FindWindowsCode().has_value();
}
}  // namespace

core::Status write(pipeio::Conn* conn, const Bytes* bytes) {
  if (bytes == nullptr) return core::Error("Internal error: write without bytes");
  auto n = conn->Write(bytes->data(), bytes->size());
  if (!n.ok()) {
    const core::Error& err = n.error();
    if (!IsPipeOpError(err)) {
      logging::Debugf("Failed to write to LRPC2 connection [%p]: %v",
                      static_cast<const void*>(conn), err);
    } else if (IsTimeoutOrBrokenPipe(err)) {
      logging::Debugf("Failed to write to LRPC2 connection [%p]: %v",
                      static_cast<const void*>(conn), err);
    }
    return err;
  }
  return core::Ok();
}

core::Result<size_t> read(pipeio::Conn* conn, std::span<uint8_t> buffer) {
  if (buffer.data() == nullptr) return core::Error("Internal error: read without bytes");
  auto n = conn->Read(buffer.data(), buffer.size());
  if (!n.ok()) {
    const core::Error& err = n.error();
    if (err == pipeio::ErrEOF) {
      logging::Tracef("No more to read from LRPC2 connection [%p]: %v",
                      static_cast<const void*>(conn), err);
      return pipeio::ErrEOF;
    }
    if (!IsPipeOpError(err) || IsTimeoutOrBrokenPipe(err)) {
      logging::Debugf("Failed to read from LRPC2 connection [%p]: %v",
                      static_cast<const void*>(conn), err);
    }
    return err;
  }
  return *n;
}

core::Result<size_t> StreamReader::ReadSome(std::span<uint8_t> out) {
  if (out.empty()) return size_t{0};
  if (pos_ == end_) {
    if (out.size() >= kChunk) return read(conn_, out);
    if (buf_.empty()) buf_.resize(kChunk);
    ASSIGN_OR_RETURN(size_t n, read(conn_, buf_));
    pos_ = 0;
    end_ = n;
  }
  size_t n = std::min(out.size(), end_ - pos_);
  std::memcpy(out.data(), buf_.data() + pos_, n);
  pos_ += n;
  return n;
}

core::Status StreamReader::ReadFull(std::span<uint8_t> out) {
  size_t got = 0;
  while (got < out.size()) {
    auto n = ReadSome(out.subspan(got));
    if (!n.ok()) return got > 0 && n.error() == pipeio::ErrEOF ? ErrUnexpectedEOF : n.error();
    got += *n;
  }
  return core::Ok();
}

core::Result<Bytes> StreamReader::ReadBody(uint32_t len) {
  Bytes body(std::min<size_t>(len, kChunk));
  size_t have = 0;
  while (have < len) {
    if (have == body.size()) body.resize(std::min<size_t>(len, body.size() * 2));
    auto n = ReadSome(std::span<uint8_t>(body.data() + have, body.size() - have));
    if (!n.ok()) return n.error() == pipeio::ErrEOF ? ErrUnexpectedEOF : n.error();
    have += *n;
  }
  return body;
}

}  // namespace lrpc2
