// The ciphers of the LRPC2 protected values: the provider table, the DES-CBC provider and the
// installation's table of sixteen DES keys that the writer names by number.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/result.h"
#include "platform/random/random.h"

namespace lrpccrypto {

using EncType = uint8_t;
inline constexpr EncType kEncTypeCbcDes = 1;

using Bytes = std::vector<uint8_t>;
using DESKey = std::array<uint8_t, 8>;
using DESKeyTable = std::array<DESKey, 16>;

extern const core::Error ERR_BAD_ENCTYPE;
extern const core::Error ERR_BAD_KEYSIZE;
extern const core::Error ERR_BAD_CIPHERTEXT;
extern const core::Error ERR_BAD_KEYPARAM;

struct KeyAndIndex {
  Bytes key;
  uint16_t index = 0;
};
struct CipherAndPadding {
  Bytes cipher;
  uint16_t padding = 0;
};

// The random draws take the source explicitly, so that a caller (a test) can repeat a value.
using GetEncryptPadSzFn = std::function<size_t(size_t plain_len)>;
using GenerateIVFn = std::function<core::Result<Bytes>(const rng::ByteSource&)>;
using GetEncKeyFn = std::function<core::Result<KeyAndIndex>(const rng::ByteSource&)>;
using GetDecKeyFn = std::function<core::Result<Bytes>(uint16_t index)>;
using EncryptFn = std::function<core::Result<CipherAndPadding>(const Bytes& key, const Bytes& plain,
                                                               const Bytes& iv)>;
using DecryptFn =
    std::function<core::Result<Bytes>(const Bytes& key, const Bytes& cipher, const Bytes& iv)>;

struct CipherProvider {
  std::string name;
  EncType enctype = 0;
  uint32_t blocksize = 0;
  uint32_t keysize = 0;
  GetEncryptPadSzFn GetEncryptPaddingSize;
  GenerateIVFn GenerateIV;
  GetEncKeyFn GetEncKey;
  GetDecKeyFn GetDecKey;
  EncryptFn Encrypt;
  DecryptFn Decrypt;
};

// The provider registered under `type`, or ERR_BAD_ENCTYPE.
core::Result<const CipherProvider*> LookupCipher(EncType type);

// The DES-CBC provider's functions.
size_t DesGetEncryptPaddingSize(size_t plain_len);
core::Result<Bytes> DesGenerateIV(const rng::ByteSource& source);
core::Result<KeyAndIndex> desGetEncKey(const rng::ByteSource& source);
core::Result<Bytes> desGetDecKey(uint16_t index);
core::Result<CipherAndPadding> CbcDesEncrypt(const Bytes& key, const Bytes& plain, const Bytes& iv);
core::Result<Bytes> CbcDesDecrypt(const Bytes& key, const Bytes& cipher, const Bytes& iv);

// The key table. Unless a program installs one first, the first use reads it from the
// installation's secrets; a failed read fails that use and is tried again on the next.
core::Result<DESKeyTable> desBuiltinKeys();
// For a program (or test) that already holds the installation's table.
void SetDesBuiltinKeys(const DESKeyTable& keys);

}  // namespace lrpccrypto
