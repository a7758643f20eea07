#include "settings/seal.h"

#include <gtest/gtest.h>

namespace settings {
namespace {

Bytes Hex(std::string_view hex) {
  Bytes out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

TEST(HkdfTest, KnownAnswers) {
  struct Case {
    std::string ikm, salt, info;
    size_t length;
    std::string okm;
  };
  const Case cases[] = {
      // RFC 5869 test case 1.
      {std::string(44, 'b'), "000102030405060708090a0b0c", "f0f1f2f3f4f5f6f7f8f9", 42,
       "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"},
      // RFC 5869 test case 3: no salt, no info.
      {std::string(44, 'b'), "", "", 42,
       "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8"},
  };
  for (const auto& c : cases) {
    std::string ikm;
    for (size_t i = 0; i < c.ikm.size(); i += 2) ikm += "0b";
    auto got = HkdfSha256(Hex(ikm), Hex(c.salt), Hex(c.info), c.length);
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(*got, Hex(c.okm));
  }
}

TEST(AesGcmTest, KnownAnswersAndTampering) {
  struct Case {
    std::string key, nonce, plaintext, aad, sealed;
  };
  const Case cases[] = {
      // The GCM paper's test case 13: zero key, empty text.
      {std::string(64, '0'), std::string(24, '0'), "", "", "530f8afbc74536b9a963b4f1c4cb738b"},
      // The GCM paper's test case 16.
      {"feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308",
       "cafebabefacedbaddecaf888",
       "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e24"
       "49a6b525b16aedf5aa0de657ba637b39",
       "feedfacedeadbeeffeedfacedeadbeefabaddad2",
       "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b10"
       "56828838c5f61e6393ba7a0abcc9f662"
       "76fc6ece0f4e1768cddf8853bb2d551b"},
  };
  for (const auto& c : cases) {
    Bytes key = Hex(c.key), nonce = Hex(c.nonce), aad = Hex(c.aad);
    auto sealed = AesGcmSeal(key, nonce, Hex(c.plaintext), aad);
    ASSERT_TRUE(sealed.ok());
    EXPECT_EQ(*sealed, Hex(c.sealed));
    auto opened = AesGcmOpen(key, nonce, *sealed, aad);
    ASSERT_TRUE(opened.ok());
    EXPECT_EQ(*opened, Hex(c.plaintext));

    Bytes flipped = *sealed;
    flipped.back() ^= 1;
    Bytes other_aad = aad;
    other_aad.push_back(0);
    Bytes other_key = key;
    other_key[0] ^= 0x80;
    for (auto r :
         {AesGcmOpen(key, nonce, flipped, aad), AesGcmOpen(key, nonce, *sealed, other_aad),
          AesGcmOpen(other_key, nonce, *sealed, aad), AesGcmOpen(key, nonce, Bytes(5), aad)}) {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().text(), "cipher: message authentication failed");
    }
  }
  EXPECT_FALSE(AesGcmSeal(Bytes(16), Bytes(12), Bytes(1), {}).ok());
  EXPECT_FALSE(AesGcmSeal(Bytes(32), Bytes(8), Bytes(1), {}).ok());
}

TEST(Base64Test, RoundTripAndStrictDecoding) {
  struct Case {
    std::string data, text;
  };
  const Case cases[] = {
      {"", ""},        {"f", "Zg=="},        {"fo", "Zm8="},
      {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"\xfb\xff", "+/8="},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Base64Encode(AsBytes(c.data)), c.text);
    auto back = Base64Decode(c.text);
    ASSERT_TRUE(back.ok()) << c.text;
    EXPECT_EQ(std::string(back->begin(), back->end()), c.data);
  }
  struct Bad {
    std::string text;
    std::string error;
  };
  const Bad bad[] = {
      {"Zg", "illegal base64 data at input byte 2"},
      {"Zg=", "illegal base64 data at input byte 3"},
      {"Z===", "illegal base64 data at input byte 1"},
      {"Zm9v!", "illegal base64 data at input byte 4"},
      {"Zg==Zg==", "illegal base64 data at input byte 4"},
      {"Zm 9v", "illegal base64 data at input byte 2"},
      {"-_8=", "illegal base64 data at input byte 0"},
  };
  for (const auto& b : bad) {
    auto got = Base64Decode(b.text);
    ASSERT_FALSE(got.ok()) << b.text;
    EXPECT_EQ(got.error().text(), b.error) << b.text;
  }
}

}  // namespace
}  // namespace settings
