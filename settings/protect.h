// Protected settings. "OauthSecret" is sealed with AES-256-GCM under a key derived (HKDF-SHA-256)
// from the installation's shared key and a per-value item key kept in the "SysData" subkey,
// which only administrators can open, and bound to this computer through its machine GUID.
// Every other secure setting goes through Windows data protection, bound to the account.
//
// Sealed text: "1$" + base64(nonce(12) | ciphertext | tag(16)), additional data = MachineGuid.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "platform/random/random.h"
#include "settings/seal.h"

namespace settings {

inline const core::Error ErrObfuscationNotSupported =
    core::Error::Sentinel("Obfuscation not supported");
inline const core::Error errorEmptyString = core::Error::Sentinel("Cannot obfuscate empty string");
inline const core::Error errorPerEncryptionKeyWrongLen =
    core::Error::Sentinel("Per-encryption key has wrong length");
inline const core::Error errorWrongObfuscatedFormat =
    core::Error::Sentinel("Wrong obfuscated string format");
// The identity of every failed GCM opening; the text is the cipher's own.
inline const core::Error decryptError = core::Error::Sentinel("decrypt error");

inline constexpr char kObfuscationVersion[] = "1";
inline constexpr char kOauthSecretName[] = "OauthSecret";
inline constexpr char kSysDataSddl[] = "D:PAI(A;CI;KA;;;BA)";

class machineIDInterface {
 public:
  virtual ~machineIDInterface() = default;
  virtual core::Result<std::string> Get() = 0;
};

// The shared input key of the installation.
class sharedKeyInterface {
 public:
  virtual ~sharedKeyInterface() = default;
  virtual core::Result<std::array<uint8_t, 32>> Get() = 0;
};

// The package's replaceable references (tests swap them whole); each returns the previous one.
std::shared_ptr<machineIDInterface> ReplaceMachineID(std::shared_ptr<machineIDInterface> m);
std::shared_ptr<rng::RandomGeneratorInterface> ReplaceRandomGenerator(
    std::shared_ptr<rng::RandomGeneratorInterface> r);
std::shared_ptr<sharedKeyInterface> ReplaceSharedKey(std::shared_ptr<sharedKeyInterface> k);

struct Obfuscated {
  std::string item_key;
  std::string sealed;
};
core::Result<Obfuscated> obfuscate(std::string_view name, std::string_view clear);
core::Result<std::string> deobfuscate(std::string_view name, std::string_view sealed);
core::Result<std::string> deobfuscateV1(std::string_view name, const Bytes& bytes);
// Opens with one given item key (no look-up).
core::Result<std::string> openWithItemKey(std::string_view item_key, const Bytes& bytes);
core::Result<std::array<uint8_t, 32>> getFullKey(std::string_view item_key);
core::Result<Bytes> readAndCheck(const Bytes& buffer, size_t count, std::string_view field);

// "KEY_" + the setting's name, and the name under which the item key of the stored value is
// kept while a new value is being written.
std::string ItemKeyName(std::string_view name);
std::string KeptItemKeyName(std::string_view name);

core::Status setSecureItem(std::string_view item, std::string_view value);
core::Result<std::string> getSecureItem(std::string_view item);
core::Status deleteSecureItem(std::string_view item);

// Windows data protection for the other secure settings: NCrypt's "LOCAL=user" descriptor
// when ncrypt.dll has NCryptProtectSecret, else CryptProtectData.
core::Result<Bytes> ProtectData(const std::string& data);
core::Result<std::string> UnprotectData(const Bytes& blob);

}  // namespace settings
