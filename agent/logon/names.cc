#include "agent/logon/names.h"

#include <vector>

#include "core/utf.h"
#include "platform/osapi/osapi.h"
#include "platform/win32.h"
#include "platform/winapi/winapi.h"

namespace agent {
namespace {

core::Result<WString> Wide(std::string_view text) { return core::Utf8ToUtf16Z(text); }

std::string Narrow(const WCHAR* text, size_t size) {
  return core::Utf16ToUtf8(WStringView(text, size));
}

core::Result<std::string> ComputerName(COMPUTER_NAME_FORMAT format) {
  WCHAR buffer[256];
  DWORD size = 256;
  if (!GetComputerNameExW(format, buffer, &size)) return winapi::SystemError(GetLastError());
  return Narrow(buffer, size);
}

// The SID's text form.
core::Result<std::string> SidString(PSID sid) {
  LPWSTR text = nullptr;
  if (!ConvertSidToStringSidW(sid, &text)) return winapi::SystemError(GetLastError());
  std::string out = core::Utf16ZToUtf8(text);
  LocalFree(text);
  return out;
}

}  // namespace

core::Result<WindowsAccount> LookupWindowsUser(std::string_view name) {
  ASSIGN_OR_RETURN(WString wide, Wide(name));
  DWORD sid_bytes = 0, domain_chars = 0;
  SID_NAME_USE use = SidTypeUser;
  std::vector<BYTE> sid;
  WString domain;
  // The first call asks for the sizes; a second one fills the buffers.
  for (int attempt = 0; attempt < 2; ++attempt) {
    sid.resize(sid_bytes == 0 ? 1 : sid_bytes);
    domain.resize(domain_chars == 0 ? 1 : domain_chars);
    if (LookupAccountNameW(nullptr, wide.c_str(), sid_bytes == 0 ? nullptr : sid.data(), &sid_bytes,
                           domain_chars == 0 ? nullptr : domain.data(), &domain_chars, &use)) {
      break;
    }
    DWORD err = GetLastError();
    if (err != ERROR_INSUFFICIENT_BUFFER || attempt == 1) return winapi::SystemError(err);
  }
  if (use != SidTypeUser) return winapi::SystemError(ERROR_NONE_MAPPED);
  // The account's own spelling, as the SID names it.
  WCHAR account[256], account_domain[256];
  DWORD account_chars = 256, account_domain_chars = 256;
  SID_NAME_USE sid_use = SidTypeUser;
  if (!LookupAccountSidW(nullptr, sid.data(), account, &account_chars, account_domain,
                         &account_domain_chars, &sid_use)) {
    return winapi::SystemError(GetLastError());
  }
  ASSIGN_OR_RETURN(std::string sid_text, SidString(sid.data()));
  return WindowsAccount{
      Narrow(account_domain, account_domain_chars) + "\\" + Narrow(account, account_chars),
      sid_text};
}

core::Result<ComputerNames> GetComputerNames() {
  ComputerNames names;
  ASSIGN_OR_RETURN(names.Host, ComputerName(ComputerNamePhysicalDnsHostname));
  names.Label = names.Host.substr(0, names.Host.find('.'));
  names.Netbios = ComputerName(ComputerNamePhysicalNetBIOS).value_or("");
  return names;
}

bool IsThisComputer(const ComputerNames& names, std::string_view domain_part) {
  for (const std::string& own : {names.Label, names.Netbios}) {
    if (!own.empty() && osapi::IsSameUsername(own, domain_part)) return true;
  }
  return false;
}

bool HasThisComputerPrefix(const ComputerNames& names, std::string_view name) {
  size_t slash = name.find('\\');
  return slash != std::string_view::npos && IsThisComputer(names, name.substr(0, slash));
}

std::string LowerName(std::string_view name) {
  WString wide = core::Utf8ToUtf16(name);
  for (WCHAR& c : wide) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<WCHAR>(c + 0x20);
    } else if ((c >= 0xC0 && c <= 0xDE && c != 0xD7) || (c >= 0x391 && c <= 0x3AB && c != 0x3A2) ||
               (c >= 0x410 && c <= 0x42F)) {
      c = static_cast<WCHAR>(c + 0x20);
    } else if (c >= 0x400 && c <= 0x40F) {
      c = static_cast<WCHAR>(c + 0x50);
    } else if (c == 0x178) {
      c = 0xFF;
    } else if (c >= 0x100 && c <= 0x17F && c != 0x130 && c != 0x131 && c != 0x138 && c != 0x149 &&
               c != 0x17F) {
      // Latin Extended-A pairs: the capital at the even code point, at the odd one from U+0139
      // to U+0148 and from U+0179.
      bool odd_pairs = (c >= 0x139 && c <= 0x148) || c >= 0x179;
      if ((c % 2 == 0) != odd_pairs) c = static_cast<WCHAR>(c + 1);
    }
  }
  return core::Utf16ToUtf8(wide);
}

std::string CutUtf8(std::string_view text, size_t max_bytes) {
  if (text.size() <= max_bytes) return std::string(text);
  size_t end = max_bytes;
  // Back off over continuation bytes so that no character is cut in two.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return std::string(text.substr(0, end));
}

}  // namespace agent
