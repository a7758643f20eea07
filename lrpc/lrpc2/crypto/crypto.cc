#include "lrpc/lrpc2/crypto/crypto.h"

#include <openssl/evp.h>
#include <openssl/provider.h>

#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "settings/installation.h"

namespace lrpccrypto {

const core::Error ERR_BAD_ENCTYPE = core::Error::Sentinel("Encryption Type is not supported.");
const core::Error ERR_BAD_KEYSIZE =
    core::Error::Sentinel("Key size does not match supplied encryption type.");
const core::Error ERR_BAD_CIPHERTEXT =
    core::Error::Sentinel("Cipher text is either too short or not multiple of block size");
const core::Error ERR_BAD_KEYPARAM = core::Error::Sentinel("Invalid key parameter provided.");

namespace {

constexpr size_t kDesBlock = 8;

// DES lives in OpenSSL's legacy provider. It is loaded into a library context of our own so
// that the rest of the process keeps the default provider set.
class DesCipher {
 public:
  static const DesCipher& Get() {
    static const DesCipher* cipher = new DesCipher();
    return *cipher;
  }
  const EVP_CIPHER* cipher() const { return cipher_; }

 private:
  DesCipher() {
    ctx_ = OSSL_LIB_CTX_new();
    if (ctx_ == nullptr) return;
    legacy_ = OSSL_PROVIDER_load(ctx_, "legacy");
    default_ = OSSL_PROVIDER_load(ctx_, "default");
    if (legacy_ != nullptr && default_ != nullptr) {
      cipher_ = EVP_CIPHER_fetch(ctx_, "DES-CBC", nullptr);
    }
  }
  OSSL_LIB_CTX* ctx_ = nullptr;
  OSSL_PROVIDER* legacy_ = nullptr;
  OSSL_PROVIDER* default_ = nullptr;
  EVP_CIPHER* cipher_ = nullptr;
};

struct CtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};

core::Result<Bytes> RunDes(bool encrypt, const Bytes& key, const Bytes& in, const Bytes& iv) {
  const EVP_CIPHER* cipher = DesCipher::Get().cipher();
  if (cipher == nullptr) return core::Error("DES-CBC is not available from the cipher library");
  std::unique_ptr<EVP_CIPHER_CTX, CtxFree> ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return core::Error("Cannot make a cipher context");
  if (EVP_CipherInit_ex2(ctx.get(), cipher, key.data(), iv.data(), encrypt ? 1 : 0, nullptr) != 1) {
    return core::Error("Cannot start DES-CBC");
  }
  EVP_CIPHER_CTX_set_padding(ctx.get(), 0);  // the protocol pads with zero bytes itself
  Bytes out(in.size() + kDesBlock);
  int n = 0, tail = 0;
  if (!in.empty() &&
      EVP_CipherUpdate(ctx.get(), out.data(), &n, in.data(), static_cast<int>(in.size())) != 1) {
    return core::Error("DES-CBC failed");
  }
  if (EVP_CipherFinal_ex(ctx.get(), out.data() + n, &tail) != 1) {
    return core::Error("DES-CBC failed");
  }
  out.resize(static_cast<size_t>(n + tail));
  return out;
}

std::mutex keys_mu;
std::optional<DESKeyTable> keys;  // guarded by keys_mu

std::map<EncType, CipherProvider> MakeCipherList() {
  std::map<EncType, CipherProvider> list;
  list[kEncTypeCbcDes] = CipherProvider{"CBC_DES_DESIGNATE",
                                        kEncTypeCbcDes,
                                        8,
                                        8,
                                        DesGetEncryptPaddingSize,
                                        DesGenerateIV,
                                        desGetEncKey,
                                        desGetDecKey,
                                        CbcDesEncrypt,
                                        CbcDesDecrypt};
  return list;
}

const std::map<EncType, CipherProvider>& cipherList() {
  static const auto* list = new std::map<EncType, CipherProvider>(MakeCipherList());
  return *list;
}

}  // namespace

core::Result<const CipherProvider*> LookupCipher(EncType type) {
  auto it = cipherList().find(type);
  if (it == cipherList().end()) return ERR_BAD_ENCTYPE;
  return &it->second;
}

size_t DesGetEncryptPaddingSize(size_t plain_len) {
  return (kDesBlock - plain_len % kDesBlock) % kDesBlock;
}

core::Result<Bytes> DesGenerateIV(const rng::ByteSource& source) {
  Bytes iv(kDesBlock);
  RETURN_IF_ERROR(source ? source(iv.data(), iv.size())
                         : rng::SecureRandomBytes(iv.data(), iv.size()));
  return iv;
}

core::Result<DESKeyTable> desBuiltinKeys() {
  std::lock_guard lock(keys_mu);
  if (!keys) {
    ASSIGN_OR_RETURN(auto secrets, settings::LoadInstallationSecrets());
    DESKeyTable table;
    for (size_t i = 0; i < table.size(); ++i) table[i] = secrets.desBuiltinKeys[i];
    keys = table;
  }
  return *keys;
}

void SetDesBuiltinKeys(const DESKeyTable& table) {
  std::lock_guard lock(keys_mu);
  keys = table;
}

core::Result<KeyAndIndex> desGetEncKey(const rng::ByteSource& source) {
  ASSIGN_OR_RETURN(DESKeyTable table, desBuiltinKeys());
  rng::ByteSource src = source ? source : rng::ByteSource(rng::SecureRandomBytes);
  ASSIGN_OR_RETURN(uint64_t index, rng::UniformBelow(src, table.size()));
  const DESKey& k = table[index];
  return KeyAndIndex{Bytes(k.begin(), k.end()), static_cast<uint16_t>(index)};
}

core::Result<Bytes> desGetDecKey(uint16_t index) {
  ASSIGN_OR_RETURN(DESKeyTable table, desBuiltinKeys());
  if (index >= table.size()) return core::Error("Invalid key index");
  const DESKey& k = table[index];
  return Bytes(k.begin(), k.end());
}

core::Result<CipherAndPadding> CbcDesEncrypt(const Bytes& key, const Bytes& plain,
                                             const Bytes& iv) {
  if (key.size() != kDesBlock) return ERR_BAD_KEYSIZE;
  if (iv.size() != kDesBlock) return core::Error("Initialization vector must be 8 bytes");
  size_t pad = DesGetEncryptPaddingSize(plain.size());
  Bytes padded = plain;
  padded.resize(plain.size() + pad, 0);
  ASSIGN_OR_RETURN(Bytes cipher, RunDes(true, key, padded, iv));
  return CipherAndPadding{std::move(cipher), static_cast<uint16_t>(pad)};
}

core::Result<Bytes> CbcDesDecrypt(const Bytes& key, const Bytes& cipher, const Bytes& iv) {
  if (key.size() != kDesBlock) return ERR_BAD_KEYSIZE;
  if (cipher.size() < kDesBlock || cipher.size() % kDesBlock != 0) return ERR_BAD_CIPHERTEXT;
  if (iv.size() != kDesBlock) return core::Error("Initialization vector must be 8 bytes");
  return RunDes(false, key, cipher, iv);
}

}  // namespace lrpccrypto
