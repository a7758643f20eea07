#include "lrpc/lrpc2/wire.h"

#include <gtest/gtest.h>

#include "lrpc/lrpc2/crypto/crypto.h"

namespace lrpc2 {
namespace {

Bytes B(std::initializer_list<int> v) {
  Bytes b;
  for (int x : v) b.push_back(static_cast<uint8_t>(x));
  return b;
}

TEST(Lrpc2Body, Request1400EncodesToItsThirtyBytesAndBack) {
  const Bytes want =
      B({0x78, 0x05, 0x04, 0x03, 0x00, 0x00, 0x00, 0x72, 0x65, 0x73, 0x04, 0x04, 0x00, 0x00, 0x00,
         0x61, 0x63, 0x63, 0x74, 0x03, 0x3C, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00});
  ValueList values = {std::string("res"), std::string("acct"), uint32_t{60}, uint32_t{0}};
  auto body = encode(1400, values);
  ASSERT_TRUE(body.ok()) << body.error().text();
  EXPECT_EQ(*body, want);
  auto m = decode(want);
  ASSERT_TRUE(m.ok()) << m.error().text();
  EXPECT_EQ(m->id, 1400);
  EXPECT_EQ(m->values, values);
}

TEST(Lrpc2Body, ValuesEncodeAsTheirTagsAndDecodeBack) {
  struct Case {
    const char* name;
    Value value;
    Bytes bytes;  // after the id, before the end tag
  };
  const Case cases[] = {
      {"absent", lrpc::Nil{}, B({4, 0xFF, 0xFF, 0xFF, 0xFF})},
      {"empty text", std::string(), B({4, 0, 0, 0, 0})},
      {"true", true, B({1, 1})},
      {"false", false, B({1, 0})},
      {"int32 -2", int32_t{-2}, B({2, 0xFE, 0xFF, 0xFF, 0xFF})},
      {"bytes", lrpc::Bytes{0xAA, 0xBB}, B({6, 2, 0, 0, 0, 0xAA, 0xBB})},
      {"empty bytes", lrpc::Bytes{}, B({6, 0, 0, 0, 0})},
      {"text list", lrpc::StringList{"a", ""}, B({7, 2, 0, 0, 0, 1, 0, 0, 0, 'a', 0, 0, 0, 0})},
      {"map", lrpc::StringMap{{"k", "vv"}},
       B({8, 1, 0, 0, 0, 1, 0, 0, 0, 'k', 2, 0, 0, 0, 'v', 'v'})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes want = B({0x01, 0x00});
    want.insert(want.end(), c.bytes.begin(), c.bytes.end());
    want.push_back(0);
    auto body = encode(1, {c.value});
    ASSERT_TRUE(body.ok()) << body.error().text();
    EXPECT_EQ(*body, want);
    auto m = decode(want);
    ASSERT_TRUE(m.ok()) << m.error().text();
    ASSERT_EQ(m->values.size(), 1u);
    EXPECT_EQ(m->values[0], c.value);
  }
}

// Nothing marks a list of uint32 on the wire: it reaches the reader as separate values.
TEST(Lrpc2Body, ListOfUint32IsWrittenAsSeparateValues) {
  auto body = encode(1, {lrpc::Uint32List{7, 8}, std::string("x"), lrpc::Uint32List{}});
  ASSERT_TRUE(body.ok()) << body.error().text();
  EXPECT_EQ(*body, B({1, 0, 3, 7, 0, 0, 0, 3, 8, 0, 0, 0, 4, 1, 0, 0, 0, 'x', 0}));
  auto m = decode(*body);
  ASSERT_TRUE(m.ok()) << m.error().text();
  EXPECT_EQ(m->values, (ValueList{uint32_t{7}, uint32_t{8}, std::string("x")}));
  EXPECT_EQ(lrpc::KindName(lrpc::Uint32List{}), "[]uint32");
}

TEST(Lrpc2Body, ReaderAcceptsTheOtherFormsOfItsTags) {
  struct Case {
    const char* name;
    Bytes body;
    ValueList want;
  };
  const Case cases[] = {
      {"tag 5 byte list", B({1, 0, 5, 1, 0, 0, 0, 7, 0}), {lrpc::Bytes{7}}},
      {"tag 5 absent is empty", B({1, 0, 5, 0xFF, 0xFF, 0xFF, 0xFF, 0}), {lrpc::Bytes{}}},
      {"bool 02 is true", B({1, 0, 1, 2, 0}), {true}},
      {"bytes after the end tag", B({1, 0, 3, 9, 0, 0, 0, 0, 0xEE, 0xEE}), {uint32_t{9}}},
      {"later map key wins",
       B({1, 0, 8,   2, 0, 0, 0, 1,   0, 0, 0, 'k', 1,   0,
          0, 0, 'a', 1, 0, 0, 0, 'k', 1, 0, 0, 0,   'b', 0}),
       {lrpc::StringMap{{"k", "b"}}}},
      {"no values", B({1, 0, 0}), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto m = decode(c.body);
    ASSERT_TRUE(m.ok()) << m.error().text();
    EXPECT_EQ(m->values, c.want);
  }
}

TEST(Lrpc2Body, MalformedBodiesFailWithTheirErrors) {
  struct Case {
    const char* name;
    Bytes body;
    std::optional<core::Error> is;  // identity, when the error has one
    std::string text;
  };
  const Case cases[] = {
      {"empty", B({}), pipeio::ErrEOF, "Failed to read LRPC2 message ID: EOF"},
      {"one byte", B({1}), pipeio::ErrEOF, "Failed to read LRPC2 message ID: EOF"},
      {"no end tag", B({0x78, 0x05, 3, 1, 0, 0, 0}), pipeio::ErrEOF,
       "Failed to read message type while processing LRPC2 message (ID: 1400): EOF"},
      {"int cut short", B({1, 0, 2, 1, 2}), std::nullopt,
       "Failed to read message type while processing LRPC2 message (ID: 1): EOF"},
      {"tag 10", B({1, 0, 10, 0}), MSG_INCORRECT_TYPE, "Incorrect data type found in lrpc message"},
      {"tag 255", B({1, 0, 255}), MSG_INCORRECT_TYPE, "Incorrect data type found in lrpc message"},
      {"text 10 with 3 left", B({1, 0, 4, 10, 0, 0, 0, 'a', 'b', 'c'}), MSG_INVALID,
       "Lrpc Message is invalid"},
      {"text with none left", B({1, 0, 4, 10, 0, 0, 0}), pipeio::ErrEOF, "EOF"},
      {"text length -2", B({1, 0, 4, 0xFE, 0xFF, 0xFF, 0xFF, 0}), MSG_INVALID,
       "Lrpc Message is invalid"},
      {"list count beyond body", B({1, 0, 7, 0xFF, 0xFF, 0xFF, 0x7F, 0, 0, 0, 0}), ErrBadLength,
       ErrBadLength.text()},
      {"map count beyond body", B({1, 0, 8, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}), ErrBadLength,
       ErrBadLength.text()},
      {"negative element", B({1, 0, 7, 1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0}), ErrBadLength,
       ErrBadLength.text()},
      {"element cut short", B({1, 0, 7, 1, 0, 0, 0, 9, 0, 0, 0, 'a'}), pipeio::ErrEOF,
       "Failed to read message type while processing LRPC2 message (ID: 1): EOF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto m = decode(c.body);
    ASSERT_FALSE(m.ok());
    if (c.is) {
      EXPECT_TRUE(m.error().Is(*c.is)) << m.error().text();
    }
    EXPECT_EQ(m.error().text(), c.text);
  }
}

TEST(Lrpc2Body, KindsOutsideTheProtocolAreRefused) {
  const ValueList refused = {lrpc::Int{5}, uint8_t{1}, uint16_t{2}, int64_t{3}, uint64_t{4}};
  for (const Value& v : refused) {
    SCOPED_TRACE(lrpc::KindName(v));
    auto body = encode(7, {std::string("x"), v});
    ASSERT_FALSE(body.ok());
    EXPECT_EQ(body.error().text().rfind("Internal error. Failed to put bytes into LRPC2 message "
                                        "(ID: 7, value: ",
                                        0),
              0u);
  }
  auto body = encode(7, {lrpc::Int{5}});
  ASSERT_FALSE(body.ok());
  EXPECT_EQ(body.error().text(),
            "Internal error. Failed to put bytes into LRPC2 message (ID: 7, value: 5, type: int)");
}

lrpc2HeaderV4 GoodHeader() {
  lrpc2HeaderV4 h;
  h.pid = 0x0102030405060708;
  h.sequenceNum = 0xA1B2C3D4;
  h.timestamp = 1700000000;
  h.msgDataLen = 30;
  return h;
}

TEST(Lrpc2Header, EncodesThirtyFourBytesInFieldOrder) {
  Bytes out;
  ASSERT_TRUE(GoodHeader().encodeHeader(out).ok());
  const Bytes want =
      B({0x12, 0x80, 0xCD, 0xAB, 34,   0,    4,    0,    0,    0, 8, 7, 6, 5,  4, 3, 2,
         1,    0xD4, 0xC3, 0xB2, 0xA1, 0x00, 0xF1, 0x53, 0x65, 0, 0, 0, 0, 30, 0, 0, 0});
  EXPECT_EQ(out, want);
  lrpc2HeaderV4 back{};
  back.magicNum = 0;
  Reader in(out);
  ASSERT_TRUE(back.decodeHeader(in).ok());
  EXPECT_EQ(back, GoodHeader());
  EXPECT_TRUE(back.verifyHeader().ok());
  EXPECT_EQ(lrpc2HeaderV4::HeaderLen(), 34u);
}

TEST(Lrpc2Header, VerificationChecksInOrder) {
  struct Case {
    const char* name;
    std::function<void(lrpc2HeaderV4&)> change;
    std::optional<core::Error> want;
  };
  const Case cases[] = {
      {"limit passes", [](auto& h) { h.msgDataLen = 1048576; }, std::nullopt},
      {"one over", [](auto& h) { h.msgDataLen = 1048577; }, LRPC2_ERR_BAD_MSG_LEN},
      {"magic before version",
       [](auto& h) {
         h.magicNum = 0xabcd8013;
         h.version = 5;
       },
       LRPC2_ERR_BAD_MAGIC_NUM},
      {"header length before version",
       [](auto& h) {
         h.headerLen = 33;
         h.version = 5;
       },
       LRPC2_ERR_BAD_HEADER_LEN},
      {"version before length",
       [](auto& h) {
         h.version = 3;
         h.msgDataLen = 0xFFFFFFFF;
       },
       LRPC2_ERR_MSG_VER_MISMATCH},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    lrpc2HeaderV4 h = GoodHeader();
    c.change(h);
    auto st = h.verifyHeader();
    if (!c.want) {
      EXPECT_TRUE(st.ok()) << st.error().text();
    } else {
      ASSERT_FALSE(st.ok());
      EXPECT_EQ(st.error(), *c.want) << st.error().text();
    }
  }
}

TEST(Lrpc2Header, ShortHeaderFailsWithTheCause) {
  Bytes out;
  ASSERT_TRUE(GoodHeader().encodeHeader(out).ok());
  for (size_t n : {0u, 3u, 20u, 33u}) {
    SCOPED_TRACE(n);
    lrpc2HeaderV4 h;
    Reader in(std::span<const uint8_t>(out.data(), n));
    auto st = h.decodeHeader(in);
    ASSERT_FALSE(st.ok());
    EXPECT_TRUE(st.error() == pipeio::ErrEOF || st.error() == ErrUnexpectedEOF);
  }
}

TEST(Lrpc2Status, RegisteredInOrder) {
  const auto& all = LrpcAllStatus();
  ASSERT_EQ(all.size(), 10u);
  EXPECT_EQ(all[0].Name, "LRPC2_CONTROL_CONNECTED");
  EXPECT_EQ(all[5].Name, "LRPC2_CONTROL_FAILED");
  EXPECT_EQ(all[5].Value, 3);
  EXPECT_EQ(all[9].Name, "LRPC2_WRELL_BAD_PARAMETER");
  EXPECT_EQ(LRPC2_WRELL_NOT_AUTHORIZED, 2);
  EXPECT_EQ(LRPC2_CONTROL_DISCONNECTED, 1);
}

}  // namespace
}  // namespace lrpc2
