// The registry of a new machine: its hives, the table of loaded hives, and the values that
// the system reads from a Windows installation, then the caller's overrides.
#include <random>
#include <string>
#include <vector>

#include "core/format.h"
#include "winsim/core/machine.h"
#include "winsim/init/init.h"
#include "winsim/registry/api.h"
#include "winsim/registry/hive.h"
#include "winsim/registry/mounts.h"
#include "winsim/registry/registry.h"

namespace winsim {
namespace {

using registry::Hive;
using registry::Root;
using registry::TypedValue;

TypedValue Sz(std::string_view text, DWORD type = REG_SZ) {
  auto v = registry::ParseValueData(type == REG_SZ ? "REG_SZ" : "REG_EXPAND_SZ", text);
  return *v;
}

TypedValue Dword(uint32_t n) {
  TypedValue v;
  v.type = REG_DWORD;
  for (int i = 0; i < 4; ++i) v.data.push_back(static_cast<BYTE>((n >> (8 * i)) & 0xff));
  return v;
}

std::string RandomGuid() {
  std::random_device rd;
  uint8_t b[16];
  for (auto& x : b) x = static_cast<uint8_t>(rd());
  b[6] = static_cast<uint8_t>((b[6] & 0x0f) | 0x40);  // version 4
  b[8] = static_cast<uint8_t>((b[8] & 0x3f) | 0x80);  // RFC 4122 variant
  std::string s;
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) s += '-';
    s += core::Format("%02x", b[i]);
  }
  return s;
}

// Makes the key "HKLM\..." (or below HKU, HKCR, HKCU as the default user) with the keys on
// the way, and sets a value in it when one is given. Set-up writes as the machine's maker, so
// no access check applies.
core::Status SetValueAt(const std::string& key_path, const std::string& name,
                        const TypedValue* value) {
  std::vector<std::string> parts;
  size_t slash = key_path.find('\\');
  HKEY root = registry::PredefinedKeyFromName(key_path.substr(0, slash));
  if (root == nullptr) return core::Errorf("%q does not start with a registry root", key_path);
  std::string rest = slash == std::string::npos ? std::string() : key_path.substr(slash + 1);
  if (registry::SplitKeyPath(rest, &parts) != ERROR_SUCCESS) {
    return core::Errorf("%q is not a key path", key_path);
  }
  Root mount_root = Root::kMachine;
  if (root == HKEY_CLASSES_ROOT) {
    parts.insert(parts.begin(), {"SOFTWARE", "Classes"});
  } else if (root == HKEY_CURRENT_USER) {
    parts.insert(parts.begin(), ".DEFAULT");
    mount_root = Root::kUsers;
  } else if (root == HKEY_USERS) {
    mount_root = Root::kUsers;
  }
  if (parts.empty()) return core::Errorf("%q names no hive", key_path);
  registry::Mount mount;
  if (registry::FindMount(mount_root, parts.front(), &mount) != ERROR_SUCCESS) {
    return core::Errorf("%q names no loaded hive", key_path);
  }
  std::shared_ptr<Hive> hive;
  LSTATUS st = Hive::Open(mount.file, &hive);
  if (st != ERROR_SUCCESS) {
    return core::Errorf("opening hive %s: error %d", mount.file.string(), st);
  }
  parts.erase(parts.begin());
  registry::Db::Txn txn(hive->db(), true);
  st = txn.status();
  int64_t id = registry::kRootKeyId;
  for (size_t i = 0; st == ERROR_SUCCESS && i < parts.size(); ++i) {
    auto child = hive->FindChild(id, parts[i]);
    if (child) {
      id = *child;
    } else {
      st = hive->CreateChild(id, parts[i], nullptr, "", &id);
    }
  }
  if (st == ERROR_SUCCESS && value != nullptr) {
    st = hive->SetValue(id, name, value->type, value->data.data(), value->data.size());
  }
  if (st == ERROR_SUCCESS) st = txn.Commit();
  if (st != ERROR_SUCCESS) return core::Errorf("setting %s\\%s: error %d", key_path, name, st);
  return core::Ok();
}

std::string Upper(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

core::Status InitRegistry(const InitOptions& options) {
  std::error_code ec;
  std::filesystem::create_directories(RegistryDir(), ec);
  if (ec) return core::Errorf("creating %s: %s", RegistryDir().string(), ec.message());
  RETURN_IF_ERROR(registry::CreateMountTable());

  struct HiveFile {
    Root root;
    const char* mount;
    const char* file;
    const char* sddl;
  };
  const HiveFile hives[] = {
      {Root::kMachine, "SOFTWARE", "SOFTWARE", registry::kMachineHiveSddl},
      {Root::kMachine, "SYSTEM", "SYSTEM", registry::kMachineHiveSddl},
      {Root::kMachine, "SAM", "SAM", registry::kSystemOnlyHiveSddl},
      {Root::kMachine, "SECURITY", "SECURITY", registry::kSystemOnlyHiveSddl},
      {Root::kUsers, ".DEFAULT", "DEFAULT", registry::kMachineHiveSddl},
  };
  std::filesystem::create_directories(MapWindowsPath("C:\\Windows\\System32\\config"), ec);
  for (const auto& h : hives) {
    auto path = MapWindowsPath(std::string("C:\\Windows\\System32\\config\\") + h.file);
    RETURN_IF_ERROR(Hive::Create(path, h.sddl, 0));
    LSTATUS st = registry::AddMount(h.root, h.mount, path, true);
    if (st != ERROR_SUCCESS) return core::Errorf("loading hive %s: error %d", h.mount, st);
  }

  const bool server = options.server;
  const std::string computer = options.computer;
  const std::string netbios = Upper(computer.substr(0, 15));
  const std::string domain = options.domain_fqdn.value_or("");
  const std::string cv = "HKLM\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
  const std::string ccs = "HKLM\\SYSTEM\\CurrentControlSet";
  struct Entry {
    std::string key, name;
    TypedValue value;
  };
  const std::vector<Entry> values = {
      {"HKLM\\SOFTWARE\\Microsoft\\Cryptography", "MachineGuid", Sz(RandomGuid())},
      {cv, "ProductName", Sz(server ? "Windows Server 2019 Standard" : "Windows 10 Pro")},
      {cv, "EditionID", Sz(server ? "ServerStandard" : "Professional")},
      {cv, "InstallationType", Sz(server ? "Server" : "Client")},
      {cv, "ReleaseId", Sz(server ? "1809" : "2009")},
      {cv, "CurrentBuild", Sz(server ? "17763" : "19045")},
      {cv, "CurrentBuildNumber", Sz(server ? "17763" : "19045")},
      {cv, "CurrentVersion", Sz("6.3")},
      {cv, "CurrentMajorVersionNumber", Dword(10)},
      {cv, "CurrentMinorVersionNumber", Dword(0)},
      {cv, "SystemRoot", Sz("C:\\Windows")},
      {cv + "\\ProfileList", "ProfilesDirectory", Sz("%SystemDrive%\\Users", REG_EXPAND_SZ)},
      {cv + "\\ProfileList", "Default", Sz("%SystemDrive%\\Users\\Default", REG_EXPAND_SZ)},
      {cv + "\\ProfileList", "Public", Sz("%SystemDrive%\\Users\\Public", REG_EXPAND_SZ)},
      {cv + "\\ProfileList", "ProgramData", Sz("%SystemDrive%\\ProgramData", REG_EXPAND_SZ)},
      {cv + "\\ProfileList\\S-1-5-18", "ProfileImagePath",
       Sz("%systemroot%\\system32\\config\\systemprofile", REG_EXPAND_SZ)},
      {cv + "\\ProfileList\\S-1-5-18", "Flags", Dword(12)},
      {cv + "\\ProfileList\\S-1-5-18", "State", Dword(0)},
      {ccs + "\\Control\\ProductOptions", "ProductType", Sz(server ? "ServerNT" : "WinNT")},
      {ccs + "\\Control\\ComputerName\\ComputerName", "ComputerName", Sz(netbios)},
      {ccs + "\\Control\\ComputerName\\ActiveComputerName", "ComputerName", Sz(netbios)},
      {ccs + "\\Services\\Tcpip\\Parameters", "HostName", Sz(computer)},
      {ccs + "\\Services\\Tcpip\\Parameters", "NV Hostname", Sz(computer)},
      {ccs + "\\Services\\Tcpip\\Parameters", "Domain", Sz(domain)},
      {ccs + "\\Services\\Tcpip\\Parameters", "NV Domain", Sz(domain)},
      {ccs + "\\Control\\Terminal Server", "fDenyTSConnections", Dword(1)},
      {ccs + "\\Control\\Terminal Server\\WinStations\\RDP-Tcp", "UserAuthentication", Dword(1)},
      {"HKLM\\SOFTWARE\\Winsim", "MdmPresent", Dword(options.mdm ? 1 : 0)},
      {"HKLM\\SOFTWARE\\Winsim", "NcryptPresent", Dword(options.ncrypt ? 1 : 0)},
  };
  for (const auto& e : values) RETURN_IF_ERROR(SetValueAt(e.key, e.name, &e.value));
  for (const char* key : {
           "HKLM\\SOFTWARE\\Classes",
           "HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Authentication\\Credential "
           "Providers",
           "HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Authentication\\Credential "
           "Provider Filters",
       }) {
    RETURN_IF_ERROR(SetValueAt(key, "", nullptr));
  }

  for (const auto& [key, named] : options.values) {
    for (const auto& [name, text] : named) {
      auto value = registry::ParseTypedValue(text);
      if (!value.ok()) return value.error().Wrap(core::Format("value %s\\%s", key, name));
      RETURN_IF_ERROR(SetValueAt(key, name, &*value));
    }
  }
  return core::Ok();
}

}  // namespace winsim
