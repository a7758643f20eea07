// Secret strings on the wire: DES-CBC under a fresh vector and a key named by its number.
#include <algorithm>

#include "lrpc/lrpc2/crypto/crypto.h"
#include "lrpc/lrpc2/wire.h"

namespace lrpc2 {

namespace {

// The 16-bit cipher length holds at most 65535 bytes, that is 65528 after the zero padding
// to a block boundary: the text, its closing zero and no padding.
constexpr size_t kMaxSecretLen = 65527;

// Wipes a plain-text buffer when it goes.
struct Wiped {
  Bytes b;
  ~Wiped() { std::fill(b.begin(), b.end(), 0); }
};

core::Result<Bytes> TakeBytes(Reader& in, uint16_t n) {
  if (n != 0 && in.left() == 0) return pipeio::ErrEOF;
  if (in.left() < n) return MSG_INVALID;
  auto s = in.Next(n);
  return Bytes(s.begin(), s.end());
}

}  // namespace

core::Status msgWriteSecretString(Bytes& out, const common::SecretString& secret,
                                  const rng::ByteSource& source) {
  Wiped plain;
  plain.b.reserve(64);
  {
    std::string text = secret.ClearText();
    if (text.size() > kMaxSecretLen) {
      std::fill(text.begin(), text.end(), 0);
      return ErrSecretTooLong;
    }
    plain.b.assign(text.begin(), text.end());
    std::fill(text.begin(), text.end(), 0);
  }
  plain.b.push_back(0);

  auto provider = lrpccrypto::LookupCipher(lrpccrypto::kEncTypeCbcDes);
  if (!provider.ok()) return MSG_ENC_TYPE_NOSUPP;
  const lrpccrypto::CipherProvider& p = **provider;

  auto iv = p.GenerateIV(source);
  if (!iv.ok()) return MSG_ENC_ERROR;
  uint8_t dummy = 0;
  core::Status drawn = source ? source(&dummy, 1) : rng::SecureRandomBytes(&dummy, 1);
  if (!drawn.ok()) return MSG_ENC_ERROR;
  auto key = p.GetEncKey(source);
  if (!key.ok()) return MSG_ENC_ERROR;
  auto enc = p.Encrypt(key->key, plain.b, *iv);
  std::fill(key->key.begin(), key->key.end(), 0);
  if (!enc.ok()) return MSG_ENC_ERROR;

  const Bytes& cipher = enc->cipher;
  const auto iv_size = static_cast<uint16_t>(iv->size());
  out.reserve(out.size() + 15 + iv_size + cipher.size());
  out.push_back(9);
  Put(out, static_cast<uint32_t>(2 + iv_size + 1 + 1 + 2 + 2 + 2 + cipher.size()));
  Put(out, iv_size);
  out.insert(out.end(), iv->begin(), iv->end());
  out.push_back(p.enctype);
  out.push_back(dummy);
  Put(out, key->index);
  Put(out, enc->padding);
  Put(out, static_cast<uint16_t>(cipher.size()));
  out.insert(out.end(), cipher.begin(), cipher.end());
  return core::Ok();
}

core::Result<Bytes> msgReadProtectedBlob(Reader& in) {
  ASSIGN_OR_RETURN(uint32_t total, in.Read<uint32_t>());
  ASSIGN_OR_RETURN(uint16_t iv_size, in.Read<uint16_t>());
  ASSIGN_OR_RETURN(Bytes iv, TakeBytes(in, iv_size));
  ASSIGN_OR_RETURN(uint8_t enc, in.Read<uint8_t>());
  ASSIGN_OR_RETURN(uint8_t dummy, in.Read<uint8_t>());
  (void)dummy;
  ASSIGN_OR_RETURN(uint16_t key_index, in.Read<uint16_t>());
  ASSIGN_OR_RETURN(uint16_t padding, in.Read<uint16_t>());
  ASSIGN_OR_RETURN(uint16_t cipher_len, in.Read<uint16_t>());
  ASSIGN_OR_RETURN(Bytes cipher, TakeBytes(in, cipher_len));
  if (total != 10u + iv_size + cipher_len || cipher_len <= padding) return MSG_INVALID;

  auto provider = lrpccrypto::LookupCipher(enc);
  if (!provider.ok()) return MSG_ENC_TYPE_NOSUPP;
  auto key = (*provider)->GetDecKey(key_index);
  if (!key.ok()) return MSG_ENC_ERROR;
  auto plain = (*provider)->Decrypt(*key, cipher, iv);
  std::fill(key->begin(), key->end(), 0);
  if (!plain.ok()) return plain.error();
  // The cipher text and the plain text are the same length (no cipher padding), so this cut
  // stays inside the decrypted bytes.
  plain->resize(std::min<size_t>(plain->size(), cipher_len - padding));
  return std::move(*plain);
}

}  // namespace lrpc2
