// The simple message protocol byte for byte, over an in-memory stream.
#include "lrpc/simple.h"

#include <cstring>
#include <string>

#include "gtest/gtest.h"

namespace lrpc {
namespace {

// A stream that gives the bytes it holds (`chunk` at a time) and then the end of the stream.
class MemoryConn : public pipeio::Conn {
 public:
  explicit MemoryConn(std::string in, size_t chunk = 4096) : in_(std::move(in)), chunk_(chunk) {}
  core::Result<size_t> Read(void* buffer, size_t size) override {
    if (pos_ == in_.size()) return pipeio::ErrEOF;
    size_t n = std::min({size, chunk_, in_.size() - pos_});
    std::memcpy(buffer, in_.data() + pos_, n);
    pos_ += n;
    read_ += n;
    return n;
  }
  core::Result<size_t> Write(const void* data, size_t size) override {
    out.append(static_cast<const char*>(data), size);
    ++writes;
    return size;
  }
  core::Status Close() override { return core::Ok(); }

  std::string out;
  int writes = 0;
  size_t read_ = 0;

 private:
  std::string in_;
  size_t pos_ = 0;
  size_t chunk_;
};

std::string B(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) s.push_back(static_cast<char>(b));
  return s;
}

struct Reader {
  explicit Reader(std::string in, size_t chunk = 4096) {
    auto conn = std::make_unique<MemoryConn>(std::move(in), chunk);
    mem = conn.get();
    m = std::make_unique<simpleMessager>(std::move(conn));
  }
  MemoryConn* mem;
  std::unique_ptr<simpleMessager> m;
};

TEST(SimpleProtocolTest, ReadsTheExampleRequests) {
  Reader numeric(B({3, 2, 0, 0, 0, 0}));
  auto r = numeric.m->readRequest();
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(std::get<uint32_t>(r->id), 2u);
  EXPECT_TRUE(r->values.empty());
  // Then the end of the stream, which is the error itself.
  auto end = numeric.m->readRequest();
  ASSERT_FALSE(end.ok());
  EXPECT_EQ(end.error(), pipeio::ErrEOF);

  Reader named(B({4}) + "Hello" + B({0, 0}));
  r = named.m->readRequest();
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(std::get<std::string>(r->id), "Hello");

  // Every value kind, and two requests sent ahead in one go, read one at a time.
  std::string values =
      B({1,  2,   2, 0xFE, 0xFF, 0xFF, 0xFF, 3,    1, 0,  0,    0,  4, 'a', 'b', 0, 7, 2, 0,  0,
         0,  'x', 0, 0,    9,    3,    0x16, 0x26, 0, 10, 0xAB, 11, 1, 0,   0,   0, 0, 0, 0,  0x80,
         12, 1,   2, 3,    4,    5,    6,    7,    8, 13, 1,    2,  3, 4,   5,   6, 7, 8, 14, 0});
  Reader all(B({3, 9, 0, 0, 0}) + values + B({3, 1, 0, 0, 0, 0}), 3);
  r = all.m->readRequest();
  ASSERT_TRUE(r.ok()) << r.error().text();
  ValueList want{true,
                 int32_t{-2},
                 uint32_t{1},
                 std::string("ab"),
                 StringList{"x", ""},
                 common::SecretStringData("ab"),
                 uint8_t{0xAB},
                 uint64_t{0x8000000000000001ull},
                 int64_t{0x0807060504030201},
                 Int{0x0807060504030201},
                 Nil{}};
  EXPECT_TRUE(r->values == want);
  r = all.m->readRequest();
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(std::get<uint32_t>(r->id), 1u);
}

TEST(SimpleProtocolTest, FailuresCarryTheirTexts) {
  struct Case {
    std::string bytes;
    std::string text;
  } cases[] = {
      {B({5, 1, 2, 3}), "Message ID type 5 not supported"},
      {B({3, 1, 0}), "Cannot read numeric message ID. Error EOF"},
      {B({4, 'a'}), "Cannot read string value.  Error: EOF"},
      {B({3, 1, 0, 0, 0}), "Cannot read type information.  Error: EOF"},
      {B({3, 1, 0, 0, 0, 1}), "Cannot read bool value. Error: EOF"},
      {B({3, 1, 0, 0, 0, 2, 1}), "Cannot read int32 value. Error: EOF"},
      {B({3, 1, 0, 0, 0, 3}), "Cannot read uint32 value. Error: EOF"},
      {B({3, 1, 0, 0, 0, 4, 'a'}), "Cannot read string value.  Error: EOF"},
      {B({3, 1, 0, 0, 0, 7, 1, 0}), "Cannot read length of string set. Error: EOF"},
      {B({3, 1, 0, 0, 0, 7, 2, 0, 0, 0, 'a', 0, 'b'}),
       "Cannot read element [1] in string set: EOF"},
      {B({3, 1, 0, 0, 0, 9}), "Cannot read secret string length. Error: EOF"},
      {B({3, 1, 0, 0, 0, 9, 3, 0x16}), "Cannot read secret string value. Error: EOF"},
      {B({3, 1, 0, 0, 0, 10}), "Cannot read byte value. Error: EOF"},
      {B({3, 1, 0, 0, 0, 11, 1}), "Cannot read uint64 value. Error: EOF"},
      {B({3, 1, 0, 0, 0, 12}), "Cannot read Int64 value. Error: EOF"},
      {B({3, 1, 0, 0, 0, 13, 1, 2}), "Cannot read Int value. Error: EOF"},
      {B({3, 1, 0, 0, 0, 6}), "Type code 6 is not supported yet."},
      {B({3, 1, 0, 0, 0, 15}), "Type code 15 is not supported yet."},
  };
  for (const auto& c : cases) {
    Reader r(c.bytes);
    auto got = r.m->readRequest();
    ASSERT_FALSE(got.ok()) << c.text;
    EXPECT_EQ(got.error().text(), c.text);
    EXPECT_FALSE(got.error() == pipeio::ErrEOF) << c.text;
  }
  // A kind byte the protocol does not know stops the reading there.
  Reader kind5(B({5, 1, 2, 3}));
  (void)kind5.m->readRequest();
  EXPECT_EQ(kind5.mem->read_, 4u);  // one buffered read, of which only the kind was used
}

TEST(SimpleProtocolTest, BoundsHoldAgainstHostileCounts) {
  // A list that claims 2^32-1 texts fails before any element is read or room reserved.
  Reader huge(B({3, 1, 0, 0, 0, 7, 0xFF, 0xFF, 0xFF, 0xFF, 'a', 0}));
  auto got = huge.m->readRequest();
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().text(),
            "Cannot read length of string set. Error: request exceeds 1048576 bytes");

  // A text longer than 64 KiB, and a request longer than 1 MiB made of short texts.
  std::string long_text =
      B({3, 1, 0, 0, 0, 4}) + std::string(kMaxSimpleTextBytes + 1, 'a') + B({0, 0});
  Reader text(long_text);
  got = text.m->readRequest();
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().text(), "Cannot read string value.  Error: text exceeds 65536 bytes");

  std::string many = B({3, 1, 0, 0, 0});
  while (many.size() <= kMaxSimpleRequestBytes) many += B({4, 'a', 'b', 'c', 0});
  many += B({0});
  Reader big(many);
  got = big.m->readRequest();
  ASSERT_FALSE(got.ok());
  EXPECT_NE(got.error().text().find("request exceeds 1048576 bytes"), std::string::npos);
  EXPECT_LE(big.mem->read_, kMaxSimpleRequestBytes + kSimpleBufferSize);

  // A secret string must hold at least its NUL.
  Reader zero(B({3, 1, 0, 0, 0, 9, 0, 0}));
  got = zero.m->readRequest();
  ASSERT_FALSE(got.ok());
  EXPECT_NE(got.error().text().find("Cannot read secret string length."), std::string::npos);

  // The budget is per request: the next one starts afresh.
  std::string two = B({3, 1, 0, 0, 0, 4}) + std::string(60000, 'a') + B({0, 0});
  Reader many_requests(two + two + two + two + two + two + two + two + two + two + two + two + two +
                       two + two + two + two + two);
  for (int i = 0; i < 18; ++i) ASSERT_TRUE(many_requests.m->readRequest().ok()) << i;
}

TEST(SimpleProtocolTest, WritesValuesByteForByte) {
  struct Case {
    ValueList values;
    std::string bytes;
  } cases[] = {
      {{uint32_t{0}, std::string("ab"), Nil{}}, B({3, 0, 0, 0, 0, 4, 0x61, 0x62, 0, 0x0E, 0})},
      {{common::SecretStringData("ab")}, B({9, 3, 0x16, 0x26, 0, 0})},
      {{common::SecretStringData("")}, B({9, 1, 0, 0})},
      {{StringList{"x", ""}}, B({7, 2, 0, 0, 0, 0x78, 0, 0, 0})},
      {{true, false, uint8_t{7}}, B({1, 1, 1, 0, 10, 7, 0})},
      {{int32_t{-1}, Int{1}, int64_t{2}, uint64_t{3}},
       B({2, 0xFF, 0xFF, 0xFF, 0xFF, 13, 1,  0, 0, 0, 0, 0, 0, 0, 12, 2, 0,
          0, 0,    0,    0,    0,    0,  11, 3, 0, 0, 0, 0, 0, 0, 0,  0})},
      {{}, B({0})},
  };
  for (const auto& c : cases) {
    auto conn = std::make_unique<MemoryConn>("");
    MemoryConn* mem = conn.get();
    simpleMessager m(std::move(conn));
    ASSERT_TRUE(m.writeMessage(c.values).ok());
    EXPECT_EQ(mem->out, c.bytes);
    EXPECT_EQ(mem->writes, 1);
  }
  // A secret of 254 bytes is the longest: its length byte is 255.
  auto conn = std::make_unique<MemoryConn>("");
  MemoryConn* mem = conn.get();
  simpleMessager m(std::move(conn));
  ASSERT_TRUE(m.writeMessage({common::SecretStringData(std::string(254, 'A'))}).ok());
  EXPECT_EQ(static_cast<uint8_t>(mem->out[1]), 255);
  EXPECT_EQ(static_cast<uint8_t>(mem->out[2]), 0x14);

  // A bool byte of 2 reads as true and is written back as 1.
  Reader r(B({3, 1, 0, 0, 0, 1, 2, 0}));
  auto req = r.m->readRequest();
  ASSERT_TRUE(req.ok());
  ASSERT_TRUE(r.m->writeMessage(req->values).ok());
  EXPECT_EQ(r.mem->out, B({1, 1, 0}));
}

TEST(SimpleProtocolTest, WriterRefusesWhatTheReaderCouldNotRead) {
  struct Case {
    Value value;
    std::string text;
  } cases[] = {
      {common::SecretStringData(std::string(255, 'A')),
       "Secret string of 255 bytes is longer than 254 bytes"},
      {std::string("a\0b", 3), "Text with a NUL byte cannot be sent"},
      {StringList{std::string("\0", 1)}, "Text with a NUL byte cannot be sent"},
      {Bytes{1, 2}, "Type []uint8 is not supported yet!"},
      {StringMap{}, "Type map[string]string is not supported yet!"},
      {uint16_t{1}, "Type uint16 is not supported yet!"},
  };
  for (const auto& c : cases) {
    auto conn = std::make_unique<MemoryConn>("");
    MemoryConn* mem = conn.get();
    simpleMessager m(std::move(conn));
    auto st = m.writeMessage({uint32_t{0}, c.value});
    ASSERT_FALSE(st.ok()) << c.text;
    EXPECT_EQ(st.error().text(), c.text);
    EXPECT_TRUE(mem->out.empty()) << c.text;
  }
}

}  // namespace
}  // namespace lrpc
