#include "lrpc/simple.h"

#include <cstring>

#include "core/format.h"

namespace lrpc {

namespace {

enum : uint8_t {
  kTagEnd = 0,
  kTagBool = 1,
  kTagInt32 = 2,
  kTagUint32 = 3,
  kTagString = 4,
  kTagStringList = 7,
  kTagSecret = 9,
  kTagUint8 = 10,
  kTagUint64 = 11,
  kTagInt64 = 12,
  kTagInt = 13,
  kTagNil = 14,
};
enum : uint8_t { kIdNumeric = 3, kIdName = 4 };

const core::Error kErrRequestTooLarge =
    core::Errorf("request exceeds %d bytes", kMaxSimpleRequestBytes);
const core::Error kErrTextTooLong = core::Errorf("text exceeds %d bytes", kMaxSimpleTextBytes);

}  // namespace

std::string nibbleSwap(std::string_view bytes) {
  std::string out(bytes.size(), '\0');
  for (size_t i = 0; i < bytes.size(); ++i) {
    auto b = static_cast<uint8_t>(bytes[i]);
    out[i] = static_cast<char>(static_cast<uint8_t>((b << 4) | (b >> 4)));
  }
  return out;
}

core::Result<uint8_t> simpleMessager::readByte() {
  if (budget_ == 0) return kErrRequestTooLarge;
  if (rpos_ == rlen_) {
    ASSIGN_OR_RETURN(size_t n, connection->Read(rbuf_, sizeof(rbuf_)));
    rpos_ = 0;
    rlen_ = n;
  }
  --budget_;
  return static_cast<uint8_t>(rbuf_[rpos_++]);
}

core::Result<std::string> simpleMessager::readString() {
  std::string s;
  for (;;) {
    ASSIGN_OR_RETURN(uint8_t b, readByte());
    if (b == 0) return s;
    if (s.size() == kMaxSimpleTextBytes) return kErrTextTooLong;
    s.push_back(static_cast<char>(b));
  }
}

template <typename T>
core::Result<T> simpleMessager::readNumber() {
  std::make_unsigned_t<T> v = 0;
  for (size_t i = 0; i < sizeof(T); ++i) {
    ASSIGN_OR_RETURN(uint8_t b, readByte());
    v |= static_cast<std::make_unsigned_t<T>>(b) << (8 * i);
  }
  return static_cast<T>(v);
}

void simpleMessager::InterruptIdle() {
  std::lock_guard lock(mu_);
  stopping_ = true;
  if (idle_) connection->Interrupt();
}

core::Result<MessageServer::Request> simpleMessager::readRequest() {
  budget_ = kMaxSimpleRequestBytes;
  {
    std::lock_guard lock(mu_);
    if (stopping_) return pipeio::ErrEOF;
    idle_ = true;
  }
  auto kind = readByte();
  bool stopping;
  {
    std::lock_guard lock(mu_);
    idle_ = false;
    stopping = stopping_;
  }
  if (!kind.ok()) {
    // A wait ended by the server's stop is the end of this connection, as a client's close is.
    if (kind.error() == pipeio::ErrEOF || (stopping && kind.error() == pipeio::ErrClosed)) {
      return pipeio::ErrEOF;
    }
    return core::Errorf("Error in reading command. %v", kind.error());
  }
  // A request that began as the server stopped is still read and answered whole.
  if (stopping) connection->ClearInterrupt();
  MessageServer::Request request;
  if (*kind == kIdNumeric) {
    auto id = readNumber<uint32_t>();
    if (!id.ok()) return core::Errorf("Cannot read numeric message ID. Error %v", id.error());
    request.id = *id;
  } else if (*kind == kIdName) {
    auto name = readString();
    if (!name.ok()) return core::Errorf("Cannot read string value.  Error: %v", name.error());
    request.id = std::move(*name);
  } else {
    return core::Errorf("Message ID type %d not supported", *kind);
  }
  ASSIGN_OR_RETURN(request.values, readMessage());
  return request;
}

core::Result<ValueList> simpleMessager::readMessage() {
  ValueList values;
  for (;;) {
    auto tag = readByte();
    if (!tag.ok()) return core::Errorf("Cannot read type information.  Error: %v", tag.error());
    switch (*tag) {
      case kTagEnd:
        return values;
      case kTagBool: {
        auto b = readByte();
        if (!b.ok()) return core::Errorf("Cannot read bool value. Error: %v", b.error());
        values.emplace_back(*b != 0);
        break;
      }
      case kTagInt32: {
        auto v = readNumber<int32_t>();
        if (!v.ok()) return core::Errorf("Cannot read int32 value. Error: %v", v.error());
        values.emplace_back(*v);
        break;
      }
      case kTagUint32: {
        auto v = readNumber<uint32_t>();
        if (!v.ok()) return core::Errorf("Cannot read uint32 value. Error: %v", v.error());
        values.emplace_back(*v);
        break;
      }
      case kTagString: {
        auto s = readString();
        if (!s.ok()) return core::Errorf("Cannot read string value.  Error: %v", s.error());
        values.emplace_back(std::move(*s));
        break;
      }
      case kTagStringList: {
        auto count = readNumber<uint32_t>();
        if (!count.ok()) {
          return core::Errorf("Cannot read length of string set. Error: %v", count.error());
        }
        // Every text takes at least its NUL, so a count the request's remaining bytes cannot
        // hold is refused before any element is read; nothing is reserved ahead.
        if (*count > budget_) {
          return core::Errorf("Cannot read length of string set. Error: %v", kErrRequestTooLarge);
        }
        StringList list;
        for (uint32_t i = 0; i < *count; ++i) {
          auto s = readString();
          if (!s.ok())
            return core::Errorf("Cannot read element [%d] in string set: %v", i, s.error());
          list.push_back(std::move(*s));
        }
        values.emplace_back(std::move(list));
        break;
      }
      case kTagSecret: {
        auto len = readByte();
        if (!len.ok())
          return core::Errorf("Cannot read secret string length. Error: %v", len.error());
        // Every secret carries at least its NUL.
        if (*len == 0) {
          return core::Errorf("Cannot read secret string length. Error: %v",
                              "length 0 leaves no room for the terminating NUL");
        }
        std::string swapped;
        for (int i = 0; i < *len; ++i) {
          auto b = readByte();
          if (!b.ok()) return core::Errorf("Cannot read secret string value. Error: %v", b.error());
          swapped.push_back(static_cast<char>(*b));
        }
        swapped.pop_back();
        values.emplace_back(common::SecretStringData(nibbleSwap(swapped)));
        break;
      }
      case kTagUint8: {
        auto b = readByte();
        if (!b.ok()) return core::Errorf("Cannot read byte value. Error: %v", b.error());
        values.emplace_back(*b);
        break;
      }
      case kTagUint64: {
        auto v = readNumber<uint64_t>();
        if (!v.ok()) return core::Errorf("Cannot read uint64 value. Error: %v", v.error());
        values.emplace_back(*v);
        break;
      }
      case kTagInt64: {
        auto v = readNumber<int64_t>();
        if (!v.ok()) return core::Errorf("Cannot read Int64 value. Error: %v", v.error());
        values.emplace_back(*v);
        break;
      }
      case kTagInt: {
        auto v = readNumber<int64_t>();
        if (!v.ok()) return core::Errorf("Cannot read Int value. Error: %v", v.error());
        values.emplace_back(Int{*v});
        break;
      }
      case kTagNil:
        values.emplace_back(Nil{});
        break;
      default:
        return core::Errorf("Type code %v is not supported yet.", *tag);
    }
  }
}

void simpleMessager::write(const void* data, size_t size) {
  wbuf_.append(static_cast<const char*>(data), size);
}

template <typename T>
void simpleMessager::writeNumber(T v) {
  auto u = static_cast<std::make_unsigned_t<T>>(v);
  for (size_t i = 0; i < sizeof(T); ++i) wbuf_.push_back(static_cast<char>((u >> (8 * i)) & 0xFF));
}

void simpleMessager::writeString(const std::string& s) {
  write(s.data(), s.size());
  wbuf_.push_back('\0');
}

core::Status simpleMessager::flush() {
  // Whole reply in one write (the 4096-byte buffer of the protocol flushes as it fills, so a
  // longer reply may go in several writes there; the bytes are the same).
  if (wbuf_.empty()) return core::Ok();
  auto n = connection->Write(wbuf_.data(), wbuf_.size());
  wbuf_.clear();
  if (!n.ok()) return n.error();
  return core::Ok();
}

core::Status simpleMessager::writeMessage(const ValueList& values) {
  wbuf_.clear();
  auto tag = [&](uint8_t t) { wbuf_.push_back(static_cast<char>(t)); };
  for (const Value& v : values) {
    if (std::holds_alternative<Nil>(v)) {
      tag(kTagNil);
    } else if (const auto* b = std::get_if<bool>(&v)) {
      tag(kTagBool);
      wbuf_.push_back(*b ? 1 : 0);
    } else if (const auto* u8 = std::get_if<uint8_t>(&v)) {
      tag(kTagUint8);
      wbuf_.push_back(static_cast<char>(*u8));
    } else if (const auto* s = std::get_if<std::string>(&v)) {
      if (s->find('\0') != std::string::npos)
        return core::Error("Text with a NUL byte cannot be sent");
      tag(kTagString);
      writeString(*s);
    } else if (const auto* secret = std::get_if<common::SecretStringData>(&v)) {
      std::string clear = secret->ClearText();
      if (clear.size() > 254) {
        return core::Errorf("Secret string of %d bytes is longer than 254 bytes", clear.size());
      }
      if (clear.find('\0') != std::string::npos) {
        return core::Error("Secret string with a NUL byte cannot be sent");
      }
      clear.push_back('\0');
      tag(kTagSecret);
      wbuf_.push_back(static_cast<char>(clear.size()));
      wbuf_ += nibbleSwap(clear);
    } else if (const auto* i32 = std::get_if<int32_t>(&v)) {
      tag(kTagInt32);
      writeNumber(*i32);
    } else if (const auto* u32 = std::get_if<uint32_t>(&v)) {
      tag(kTagUint32);
      writeNumber(*u32);
    } else if (const auto* i = std::get_if<Int>(&v)) {
      tag(kTagInt);
      writeNumber(i->v);
    } else if (const auto* list = std::get_if<StringList>(&v)) {
      for (const auto& e : *list) {
        if (e.find('\0') != std::string::npos)
          return core::Error("Text with a NUL byte cannot be sent");
      }
      tag(kTagStringList);
      writeNumber(static_cast<uint32_t>(list->size()));
      for (const auto& e : *list) writeString(e);
    } else if (const auto* u64 = std::get_if<uint64_t>(&v)) {
      tag(kTagUint64);
      writeNumber(*u64);
    } else if (const auto* i64 = std::get_if<int64_t>(&v)) {
      tag(kTagInt64);
      writeNumber(*i64);
    } else {
      // Nothing of an incomplete reply leaves: the connection is closed without it.
      wbuf_.clear();
      return core::Errorf("Type %s is not supported yet!", KindName(v));
    }
  }
  tag(kTagEnd);
  return flush();
}

core::Status simpleMessager::Close() {
  if (!connection) return core::Ok();
  return connection->Close();
}

namespace {

class simpleMessageServer : public MessageServer {
 public:
  // The listening object.
  simpleMessageServer(std::string endpoint, std::unique_ptr<pipeio::PipeListener> listener)
      : endpoint(std::move(endpoint)), connected(false), listener(std::move(listener)) {}
  // A per-connection object.
  simpleMessageServer(std::string endpoint, std::unique_ptr<pipeio::Conn> conn)
      : endpoint(std::move(endpoint)),
        connected(true),
        messager(std::make_unique<simpleMessager>(std::move(conn))) {}

  core::Result<std::unique_ptr<MessageServer>> Accept() override {
    if (connected) return ERR_ALREADY_CONNECTED;
    ASSIGN_OR_RETURN(std::unique_ptr<pipeio::PipeFile> conn, listener->Accept());
    return std::unique_ptr<MessageServer>(new simpleMessageServer(endpoint, std::move(conn)));
  }
  core::Status Close() override {
    if (listener) return listener->Close();
    return messager->Close();
  }
  core::Result<std::unique_ptr<SessionCtxt>> GetSessionCtxt() override {
    return NewSessionCtxt(messager ? messager->connection.get() : nullptr);
  }
  bool IsNamedMessagesSupported() const override { return true; }
  core::Result<Request> ReadRequest() override {
    if (!connected) return ERR_NOT_CONNECTED;
    return messager->readRequest();
  }
  core::Status WriteResponse(const std::any&, const Value&, const ValueList& values) override {
    if (!connected) return ERR_NOT_CONNECTED;
    return messager->writeMessage(values);
  }
  void InterruptIdle() override {
    if (messager) messager->InterruptIdle();
  }

 private:
  std::string endpoint;
  bool connected;
  std::unique_ptr<pipeio::PipeListener> listener;
  std::unique_ptr<simpleMessager> messager;
};

}  // namespace

std::unique_ptr<MessageServer> NewSimpleMessageServer(const std::string& endpoint,
                                                      const AccessControlLevel& access) {
  auto listener = StartListener(endpoint, access);
  if (!listener.ok()) return nullptr;
  return std::make_unique<simpleMessageServer>(endpoint, std::move(*listener));
}

}  // namespace lrpc
