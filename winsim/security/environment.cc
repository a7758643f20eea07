#include "winsim/security/environment.h"

#include <cstdlib>
#include <map>

#include "winsim/accounts/accounts.h"
#include "winsim/security/security.h"
#include "winsim/security/token.h"

namespace winsim {
namespace {

std::string Upper(std::string s) {
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return s;
}

const std::map<std::string, std::string>& MachineDefaults() {
  static const auto* defaults = new std::map<std::string, std::string>{
      {"SYSTEMDRIVE", "C:"},
      {"SYSTEMROOT", "C:\\Windows"},
      {"WINDIR", "C:\\Windows"},
      {"PROGRAMDATA", "C:\\ProgramData"},
      {"ALLUSERSPROFILE", "C:\\ProgramData"},
      {"PROGRAMFILES", "C:\\Program Files"},
      {"PROGRAMFILES(X86)", "C:\\Program Files (x86)"},
      {"PUBLIC", "C:\\Users\\Public"},
      {"COMSPEC", "C:\\Windows\\system32\\cmd.exe"},
      {"OS", "Windows_NT"},
  };
  return *defaults;
}

std::optional<std::string> AccountValue(const std::string& upper) {
  static const char* const kNames[] = {"USERPROFILE", "LOCALAPPDATA", "APPDATA", "USERNAME",
                                       "USERDOMAIN",  "COMPUTERNAME", "TEMP",    "TMP",
                                       "HOMEDRIVE",   "HOMEPATH"};
  bool known = false;
  for (const char* n : kNames) known = known || upper == n;
  if (!known) return std::nullopt;
  std::string computer = accounts::ComputerName().value_or("WINSIM-PC");
  if (upper == "COMPUTERNAME") return computer;
  auto token = CallerToken();
  if (!token) return std::nullopt;
  const std::string& profile = token->profile_dir();
  if (upper == "USERPROFILE") return profile;
  if (upper == "LOCALAPPDATA") return profile + "\\AppData\\Local";
  if (upper == "APPDATA") return profile + "\\AppData\\Roaming";
  if (upper == "HOMEDRIVE") return std::string("C:");
  if (upper == "HOMEPATH") return profile.substr(2);
  // The local system account is the computer's own account in its domain or workgroup.
  if (upper == "USERNAME") return token->system() ? computer + "$" : token->account_name();
  if (upper == "USERDOMAIN") {
    return token->system() ? accounts::DomainOrWorkgroup().value_or("WORKGROUP") : computer;
  }
  // TEMP and TMP.
  if (token->system()) return std::string("C:\\Windows\\TEMP");
  return profile + "\\AppData\\Local\\Temp";
}

}  // namespace

std::optional<std::string> LookupEnvironment(const std::string& name) {
  if (name.empty()) return std::nullopt;
  // A variable set in the real environment wins, so a person or a test can point one elsewhere.
  std::string upper = Upper(name);
  if (const char* real = std::getenv(name.c_str()); real != nullptr) return std::string(real);
  if (const char* real = std::getenv(upper.c_str()); real != nullptr) return std::string(real);
  auto it = MachineDefaults().find(upper);
  if (it != MachineDefaults().end()) return it->second;
  return AccountValue(upper);
}

std::string ExpandEnvironment(const std::string& text) {
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] == '%') {
      size_t end = text.find('%', i + 1);
      if (end != std::string::npos && end > i + 1) {
        auto value = LookupEnvironment(text.substr(i + 1, end - i - 1));
        if (value) {
          out += *value;
          i = end + 1;
          continue;
        }
      }
    }
    out += text[i++];
  }
  return out;
}

}  // namespace winsim
