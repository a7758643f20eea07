// Making a machine: the folder layout, the registry values the system reads, the built-in
// accounts and groups, and the trusted root store. Used by `winsim init` and test fixtures.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"

namespace winsim {

struct InitOptions {
  bool server = false;                    // --server (else --workstation)
  std::string computer = "WINSIM-PC";     // --computer NAME
  std::optional<std::string> domain_netbios;  // --domain NETBIOS:FQDN
  std::optional<std::string> domain_fqdn;
  // Registry values set after the defaults: "HKLM\\Path\\To\\Key" -> {value name -> "TYPE:data"}
  // (--value 'HKLM\Path\To\Key\Name=REG_SZ:text'); a default is overridden this way.
  std::map<std::string, std::map<std::string, std::string>> values;
  bool mdm = false;      // --mdm: the machine has MDMRegistration.dll
  bool ncrypt = true;    // --no-ncrypt: the machine lacks ncrypt.dll
  std::vector<std::filesystem::path> trust;  // --trust CA.pem: certificates for the root store
};

// Makes a machine at winsim::RootPath(), as root only. The root must be empty or absent; when
// a step fails, what the earlier ones made is removed again, so a retry finds the root as it was.
core::Status InitMachine(const InitOptions& options);

// The steps of InitMachine, in this order, each owned by its facility.
core::Status InitAccounts(const InitOptions& options);   // machine SID, elevation gid, accounts
core::Status InitLayout(const InitOptions& options);     // folders, pipe folder 1777, ProgramData
core::Status InitRegistry(const InitOptions& options);   // hives and the values the system reads

}  // namespace winsim
