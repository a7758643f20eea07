#include "pkcs12ext/rc2.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/provider.h>
#include <openssl/rand.h>

#include <string>
#include <vector>

namespace pkcs12ext {
namespace {

std::vector<uint8_t> Hex(std::string_view hex) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

TEST(Rc2Test, StandardVectors) {
  struct Case {
    const char* key;
    int t1;
    const char* plain;
    const char* cipher;
  };
  const Case cases[] = {
      {"0000000000000000", 63, "0000000000000000", "ebb773f993278eff"},
      {"ffffffffffffffff", 64, "ffffffffffffffff", "278b27e42e2f0d49"},
      {"3000000000000000", 64, "1000000000000001", "30649edf9be7d2c2"},
      {"88", 64, "0000000000000000", "61a8a244adacccf0"},
      {"88bca90e90875a", 64, "0000000000000000", "6ccf4308974c267f"},
      {"88bca90e90875a7f0f79c384627bafb2", 64, "0000000000000000", "1a807d272bbe5db1"},
      {"88bca90e90875a7f0f79c384627bafb2", 128, "0000000000000000", "2269552ab0f85ca6"},
      {"88bca90e90875a7f0f79c384627bafb216f80a6f85920584c42fceb0be255daf1e", 129,
       "0000000000000000", "5b78d3a43dfff1f1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    auto cipher = newRc2(Hex(c.key), c.t1);
    ASSERT_TRUE(cipher.ok()) << cipher.error().text();
    const auto plain = Hex(c.plain);
    uint8_t out[8];
    (*cipher)->Encrypt(out, plain.data());
    EXPECT_EQ(std::vector<uint8_t>(out, out + 8), Hex(c.cipher));
    uint8_t back[8];
    (*cipher)->Decrypt(back, out);
    EXPECT_EQ(std::vector<uint8_t>(back, back + 8), plain);
  }
}

TEST(Rc2Test, RefusesKeysOutsideTheStandardsRange) {
  const std::vector<uint8_t> empty, big(129, 1), key(5, 1);
  EXPECT_FALSE(newRc2(empty, 40).ok());
  EXPECT_FALSE(newRc2(big, 40).ok());
  EXPECT_FALSE(newRc2(key, 0).ok());
  EXPECT_FALSE(newRc2(key, 1025).ok());
}

// The 40-bit CBC form used by bundles, against OpenSSL's own RC2 for random keys and data.
TEST(Rc2Test, FortyBitCbcMatchesOpenSsl) {
  // A library context of its own, so that the rest of the process keeps its default providers.
  OSSL_LIB_CTX* lib = OSSL_LIB_CTX_new();
  OSSL_PROVIDER* legacy = OSSL_PROVIDER_load(lib, "legacy");
  OSSL_PROVIDER* deflt = OSSL_PROVIDER_load(lib, "default");
  ASSERT_NE(legacy, nullptr);
  EVP_CIPHER* rc2 = EVP_CIPHER_fetch(lib, "RC2-40-CBC", nullptr);
  ASSERT_NE(rc2, nullptr);
  for (int round = 0; round < 20; ++round) {
    std::vector<uint8_t> key(5), iv(8), plain(8 * (1 + round % 5));
    ASSERT_EQ(RAND_bytes(key.data(), 5), 1);
    ASSERT_EQ(RAND_bytes(iv.data(), 8), 1);
    ASSERT_EQ(RAND_bytes(plain.data(), static_cast<int>(plain.size())), 1);

    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    ASSERT_EQ(EVP_EncryptInit_ex2(ctx, rc2, key.data(), iv.data(), nullptr), 1);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    std::vector<uint8_t> encrypted(plain.size());
    int n = 0;
    ASSERT_EQ(
        EVP_EncryptUpdate(ctx, encrypted.data(), &n, plain.data(), static_cast<int>(plain.size())),
        1);
    EVP_CIPHER_CTX_free(ctx);

    auto cipher = newRc2(key, 40);
    ASSERT_TRUE(cipher.ok());
    CbcDecrypter cbc(std::move(*cipher), iv);
    cbc.CryptBlocks(encrypted);
    EXPECT_EQ(encrypted, plain);
  }
  EVP_CIPHER_free(rc2);
  OSSL_PROVIDER_unload(legacy);
  OSSL_PROVIDER_unload(deflt);
  OSSL_LIB_CTX_free(lib);
}

}  // namespace
}  // namespace pkcs12ext
