#include "winsim/core/environment.h"

#include <cstdlib>
#include <map>
#include <mutex>

namespace winsim {
namespace {

std::string Upper(std::string s) {
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return s;
}

struct ProviderSlot {
  std::mutex mu;
  AccountEnvironmentProvider provider;
};
ProviderSlot& Slot() {
  static ProviderSlot* slot = new ProviderSlot;
  return *slot;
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

}  // namespace

void SetAccountEnvironmentProvider(AccountEnvironmentProvider provider) {
  ProviderSlot& s = Slot();
  std::lock_guard lock(s.mu);
  s.provider = std::move(provider);
}

std::optional<std::string> LookupEnvironment(const std::string& name) {
  if (name.empty()) return std::nullopt;
  // A variable set in the real environment wins, so a person or a test can point one elsewhere.
  std::string upper = Upper(name);
  if (const char* real = std::getenv(name.c_str()); real != nullptr) return std::string(real);
  if (const char* real = std::getenv(upper.c_str()); real != nullptr) return std::string(real);
  auto it = MachineDefaults().find(upper);
  if (it != MachineDefaults().end()) return it->second;
  AccountEnvironmentProvider provider;
  {
    ProviderSlot& s = Slot();
    std::lock_guard lock(s.mu);
    provider = s.provider;
  }
  if (provider) return provider(upper);
  return std::nullopt;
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
