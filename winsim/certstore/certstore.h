// What the rest of the stand-in needs of the certificate stores beyond the Windows calls.
#pragma once

#include <filesystem>
#include <vector>

#include "core/result.h"
#include "winsim/init/init.h"

namespace winsim::certstore {

// Adds every certificate of a PEM file to the machine's trusted root store.
core::Status TrustPemFile(const std::filesystem::path& pem);

// The machine step of `winsim init --trust`: each file of options.trust into the root store.
core::Status InitCertStore(const InitOptions& options);

}  // namespace winsim::certstore
