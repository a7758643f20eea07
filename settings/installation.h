// The secrets of one installation: the shared key that seals "OauthSecret" and the table of
// sixteen 8-byte keys of the LRPC2 protected values. They are made on first need by a process
// of the local system account and kept in a file that only it writes and only it and the
// Administrators read, never in the code, the registry values beside the sealed settings, or a
// log. Every program of the machine reads the same file.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "core/result.h"

namespace settings {

struct InstallationSecrets {
  std::array<uint8_t, 32> sharedKey{};
  std::array<std::array<uint8_t, 8>, 16> desBuiltinKeys{};
};

// "C:\ProgramData\<COMPANY>\Installation\secrets.bin"
std::string InstallationSecretsPath();

// Reads the file, making it first when it is absent. Two first users race to link their
// candidate into place without replacing; the loser reads the winner's, so both agree.
core::Result<InstallationSecrets> LoadInstallationSecrets();

}  // namespace settings
