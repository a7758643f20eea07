#include <gtest/gtest.h>

#include "lrpc/lrpc2/crypto/crypto.h"
#include "lrpc/lrpc2/wire.h"

namespace lrpc2 {
namespace {

using lrpccrypto::Bytes;

Bytes Hex(std::string_view h) {
  Bytes b;
  for (size_t i = 0; i + 1 < h.size(); i += 2) {
    b.push_back(static_cast<uint8_t>(std::stoi(std::string(h.substr(i, 2)), nullptr, 16)));
  }
  return b;
}

// Keys 0..15: key i is 8 bytes of (i * 0x11), so each number names a different key.
lrpccrypto::DESKeyTable TestKeys() {
  lrpccrypto::DESKeyTable t;
  for (size_t i = 0; i < t.size(); ++i) t[i].fill(static_cast<uint8_t>(i * 0x11 + 1));
  return t;
}

// Gives 0x10, 0x11, 0x12, ... so that every draw is known.
rng::ByteSource CountingSource() {
  auto next = std::make_shared<uint8_t>(0x10);
  return [next](uint8_t* out, size_t n) {
    for (size_t i = 0; i < n; ++i) out[i] = (*next)++;
    return core::Ok();
  };
}

class ProtectedValue : public ::testing::Test {
 protected:
  void SetUp() override { lrpccrypto::SetDesBuiltinKeys(TestKeys()); }
};

TEST_F(ProtectedValue, DesCbcKnownAnswer) {
  // The CBC example of FIPS 81.
  const Bytes key = Hex("0123456789abcdef"), iv = Hex("1234567890abcdef");
  const std::string text = "Now is the time for all ";
  const Bytes plain(text.begin(), text.end());
  const Bytes cipher = Hex("e5c7cdde872bf27c43e934008c389c0f683788499a7c05f6");
  auto enc = lrpccrypto::CbcDesEncrypt(key, plain, iv);
  ASSERT_TRUE(enc.ok()) << enc.error().text();
  EXPECT_EQ(enc->cipher, cipher);
  EXPECT_EQ(enc->padding, 0);
  auto dec = lrpccrypto::CbcDesDecrypt(key, cipher, iv);
  ASSERT_TRUE(dec.ok()) << dec.error().text();
  EXPECT_EQ(*dec, plain);
}

TEST_F(ProtectedValue, CipherFunctionsRefuseBadSizes) {
  const Bytes key(8, 1), iv(8, 2);
  EXPECT_EQ(lrpccrypto::CbcDesEncrypt(Bytes(7, 1), Bytes(8), iv).error(),
            lrpccrypto::ERR_BAD_KEYSIZE);
  EXPECT_EQ(lrpccrypto::CbcDesDecrypt(Bytes(9, 1), Bytes(8), iv).error(),
            lrpccrypto::ERR_BAD_KEYSIZE);
  for (size_t n : {0u, 4u, 12u}) {
    EXPECT_EQ(lrpccrypto::CbcDesDecrypt(key, Bytes(n), iv).error(), lrpccrypto::ERR_BAD_CIPHERTEXT);
  }
  EXPECT_FALSE(lrpccrypto::CbcDesDecrypt(key, Bytes(8), Bytes(4)).ok());
  EXPECT_FALSE(lrpccrypto::desGetDecKey(16).ok());
  EXPECT_EQ(lrpccrypto::desGetDecKey(16).error().text(), "Invalid key index");
  EXPECT_EQ(lrpccrypto::DesGetEncryptPaddingSize(8), 0u);
  EXPECT_EQ(lrpccrypto::DesGetEncryptPaddingSize(9), 7u);
  EXPECT_EQ(lrpccrypto::LookupCipher(2).error(), lrpccrypto::ERR_BAD_ENCTYPE);
  EXPECT_EQ((*lrpccrypto::LookupCipher(1))->name, "CBC_DES_DESIGNATE");
}

TEST_F(ProtectedValue, LayoutBySecretLength) {
  struct Case {
    std::string secret;
    uint16_t padding, cipher_len;
    uint32_t total;
  };
  const Case cases[] = {
      {"1234567", 0, 8, 26},
      {"12345678", 7, 16, 34},
      {"", 7, 8, 26},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.secret);
    Bytes out = {0xEE};  // what was already in the body stays
    ASSERT_TRUE(msgWriteSecretString(out, common::SecretStringData(c.secret)).ok());
    ASSERT_EQ(out.size(), 1 + 23 + c.cipher_len);
    EXPECT_EQ(out[0], 0xEE);
    EXPECT_EQ(out[1], 9);
    Reader in(std::span<const uint8_t>(out).subspan(2));
    EXPECT_EQ(*in.Read<uint32_t>(), c.total);
    EXPECT_EQ(*in.Read<uint16_t>(), 8);
    in.Next(8);
    EXPECT_EQ(*in.Read<uint8_t>(), 1);
    in.Next(1);
    EXPECT_LT(*in.Read<uint16_t>(), 16);
    EXPECT_EQ(*in.Read<uint16_t>(), c.padding);
    EXPECT_EQ(*in.Read<uint16_t>(), c.cipher_len);
    // And it reads back through the body decoder.
    Bytes body = {1, 0};
    body.insert(body.end(), out.begin() + 1, out.end());
    body.push_back(0);
    auto m = decode(body);
    ASSERT_TRUE(m.ok()) << m.error().text();
    EXPECT_EQ(m->values, ValueList{common::SecretStringData(c.secret)});
  }
}

TEST_F(ProtectedValue, FixedRandomSourceGivesKnownBytes) {
  Bytes out;
  ASSERT_TRUE(msgWriteSecretString(out, common::SecretStringData("pw"), CountingSource()).ok());
  // Vector 10..17, filler 18, key number 0x19 & 0x0f = 9; "pw\0" padded with 5 zero bytes.
  const Bytes head =
      Hex("09"
          "1a000000"
          "0800"
          "1011121314151617"
          "01"
          "18"
          "0900"
          "0500"
          "0800");
  ASSERT_EQ(out.size(), head.size() + 8);
  EXPECT_EQ(Bytes(out.begin(), out.begin() + head.size()), head);
  const Bytes cipher(out.begin() + head.size(), out.end());
  auto plain = lrpccrypto::CbcDesDecrypt(Bytes(8, 9 * 0x11 + 1), cipher, Hex("1011121314151617"));
  ASSERT_TRUE(plain.ok());
  EXPECT_EQ(*plain, Bytes({'p', 'w', 0, 0, 0, 0, 0, 0}));
}

TEST_F(ProtectedValue, SameSecretTwiceDiffersAndReadsBack) {
  Bytes a, b;
  ASSERT_TRUE(msgWriteSecretString(a, common::SecretStringData("hunter2")).ok());
  ASSERT_TRUE(msgWriteSecretString(b, common::SecretStringData("hunter2")).ok());
  EXPECT_NE(a, b);
  for (const Bytes* v : {&a, &b}) {
    Reader in(std::span<const uint8_t>(*v).subspan(1));
    auto plain = msgReadProtectedBlob(in);
    ASSERT_TRUE(plain.ok()) << plain.error().text();
    EXPECT_EQ(std::string(plain->begin(), plain->end()), std::string("hunter2", 8));
  }
}

TEST_F(ProtectedValue, WriterRefusesWhatTheCipherLengthCannotHold) {
  Bytes out = {1, 2};
  auto st = msgWriteSecretString(out, common::SecretStringData(std::string(65528, 'x')));
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error(), ErrSecretTooLong);
  EXPECT_EQ(out, Bytes({1, 2}));
  ASSERT_TRUE(msgWriteSecretString(out, common::SecretStringData(std::string(65527, 'x'))).ok());
  Reader in(std::span<const uint8_t>(out).subspan(3));
  auto plain = msgReadProtectedBlob(in);
  ASSERT_TRUE(plain.ok()) << plain.error().text();
  EXPECT_EQ(plain->size(), 65528u);
}

TEST_F(ProtectedValue, FailingRandomSourceWritesNothing) {
  Bytes out = {7};
  rng::ByteSource broken = [](uint8_t*, size_t) { return core::Status(core::Error("no entropy")); };
  auto st = msgWriteSecretString(out, common::SecretStringData("x"), broken);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error(), MSG_ENC_ERROR);
  EXPECT_EQ(out, Bytes({7}));
}

// A well-formed value (after its tag) with fields the cases then change.
struct Blob {
  uint32_t total = 0;  // 0: computed
  uint16_t iv_size = 8;
  Bytes iv = Bytes(8, 0x42);
  uint8_t enc = 1;
  uint16_t key = 3;
  uint16_t padding = 6;
  uint16_t cipher_len = 8;
  Bytes cipher = Bytes(8, 0x24);
  int truncate = -1;  // keep only this many bytes

  Bytes Build() const {
    Bytes b;
    Put(b, total ? total : static_cast<uint32_t>(10 + iv_size + cipher_len));
    Put(b, iv_size);
    b.insert(b.end(), iv.begin(), iv.end());
    b.push_back(enc);
    b.push_back(0x5A);
    Put(b, key);
    Put(b, padding);
    Put(b, cipher_len);
    b.insert(b.end(), cipher.begin(), cipher.end());
    if (truncate >= 0) b.resize(static_cast<size_t>(truncate));
    return b;
  }
};

TEST_F(ProtectedValue, MalformedValuesFailWithTheirErrors) {
  struct Case {
    const char* name;
    std::function<void(Blob&)> change;
    core::Error want;
  };
  const Case cases[] = {
      {"enc 2", [](Blob& b) { b.enc = 2; }, MSG_ENC_TYPE_NOSUPP},
      {"key 16", [](Blob& b) { b.key = 16; }, MSG_ENC_ERROR},
      {"key 65535", [](Blob& b) { b.key = 0xFFFF; }, MSG_ENC_ERROR},
      {"cipher len equals padding", [](Blob& b) { b.padding = 8; }, MSG_INVALID},
      {"padding above cipher len", [](Blob& b) { b.padding = 9; }, MSG_INVALID},
      {"total one more", [](Blob& b) { b.total = 27; }, MSG_INVALID},
      {"total one less", [](Blob& b) { b.total = 25; }, MSG_INVALID},
      {"cipher len 12",
       [](Blob& b) {
         b.cipher_len = 12;
         b.cipher = Bytes(12, 1);
       },
       lrpccrypto::ERR_BAD_CIPHERTEXT},
      {"cipher len 0",
       [](Blob& b) {
         b.cipher_len = 0;
         b.cipher.clear();
         b.padding = 0;
       },
       MSG_INVALID},
      {"iv cut short", [](Blob& b) { b.truncate = 9; }, MSG_INVALID},
      {"iv missing", [](Blob& b) { b.truncate = 6; }, pipeio::ErrEOF},
      {"cipher cut short", [](Blob& b) { b.truncate = 25; }, MSG_INVALID},
      {"cipher missing", [](Blob& b) { b.truncate = 22; }, pipeio::ErrEOF},
      {"cipher len beyond the body", [](Blob& b) { b.cipher_len = 0xFFFF; }, MSG_INVALID},
      {"iv size beyond the body", [](Blob& b) { b.iv_size = 0xFFFF; }, MSG_INVALID},
      {"fields cut short", [](Blob& b) { b.truncate = 17; }, ErrUnexpectedEOF},
      {"nothing", [](Blob& b) { b.truncate = 0; }, pipeio::ErrEOF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Blob blob;
    c.change(blob);
    Bytes bytes = blob.Build();
    // A copy of exactly its size, so the sanitizer sees any read beyond it.
    auto heap = std::make_unique<uint8_t[]>(bytes.size() + 1);
    std::copy(bytes.begin(), bytes.end(), heap.get());
    Reader in(std::span<const uint8_t>(heap.get(), bytes.size()));
    auto plain = msgReadProtectedBlob(in);
    ASSERT_FALSE(plain.ok());
    EXPECT_EQ(plain.error(), c.want) << plain.error().text();
  }
}

TEST_F(ProtectedValue, IvOfFourBytesIsRefusedAndTheNextValueStillReads) {
  Blob blob;
  blob.iv_size = 4;
  blob.iv = Bytes(4, 1);
  Bytes bytes = blob.Build();
  Reader in(bytes);
  auto plain = msgReadProtectedBlob(in);
  ASSERT_FALSE(plain.ok());
  Bytes good;
  ASSERT_TRUE(msgWriteSecretString(good, common::SecretStringData("ok")).ok());
  Reader again(std::span<const uint8_t>(good).subspan(1));
  EXPECT_TRUE(msgReadProtectedBlob(again).ok());
}

TEST_F(ProtectedValue, DecodeReportsTheReaderError) {
  Blob blob;
  blob.enc = 2;
  Bytes body = {5, 0, 9};
  Bytes v = blob.Build();
  body.insert(body.end(), v.begin(), v.end());
  body.push_back(0);
  auto m = decode(body);
  ASSERT_FALSE(m.ok());
  EXPECT_EQ(m.error(), MSG_ENC_TYPE_NOSUPP);
  EXPECT_EQ(m.error().text(), "Enc type is not suported for encrypt/decrypt lrpc message");
}

}  // namespace
}  // namespace lrpc2
