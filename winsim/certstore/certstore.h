// What the rest of the stand-in needs of the certificate stores beyond the Windows calls.
#pragma once

#include <filesystem>
#include <vector>

#include "core/result.h"
#include "winsim/init/init.h"

namespace winsim::certstore {

// Adds every certificate of a PEM file to the machine's trusted root store.
core::Status TrustPemFile(const std::filesystem::path& pem);

// What a program in a user's session does when it imports a certificate into the user's
// personal store: the file <SHA-1 in upper-case hex> in the folder
// "<profile>\AppData\Roaming\Microsoft\SystemCertificates\My\Certificates" of the calling
// process's user, folders made as
// needed (private to the user), nothing followed through a link. Returns its Windows path.
// Keys are not imported.
core::Result<std::string> AddUserCertificateFile(const std::vector<uint8_t>& der);

// The machine step of `winsim init --trust`: each file of options.trust into the root store.
core::Status InitCertStore(const InitOptions& options);

}  // namespace winsim::certstore
