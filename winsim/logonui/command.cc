// `winsim logonui [--session ID] [SCRIPT]` and `winsim logonui register PATH CLSID
// [--provider NAME] [--filter NAME]`.
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>

#include "core/utf.h"
#include "winsim/logonui/host.h"
#include "winsim/logonui/script.h"
#include "winsim/process/process.h"
#include "winsim/registry/api.h"
#include "winsim/tool/commands.h"
#include "winsim/wts/wts.h"

namespace winsim::tool {
namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: winsim logonui [--session ID] [SCRIPT]   (a terminal without SCRIPT)\n"
               "       winsim logonui register PATH CLSID [--provider NAME] [--filter NAME]\n"
               "script commands, one a line:\n"
               "  start logon|unlock|changepw|credui   scenario S   release\n"
               "  stored|remote USER PASSWORD [--domain D] [--protected] [--from CLSID]\n"
               "      [--after-advise]\n"
               "  type FIELD TEXT   pick N   click FIELD   submit   select   deselect   show\n"
               "  wait [SECONDS] reenum|result|EXPECTATION\n"
               "  expect field N shown|hidden [TEXT]   expect status none|error|warning|success "
               "[TEXT]\n"
               "  expect result STATUS [SUBSTATUS]   expect user NAME|nobody\n"
               "  expect provider CLSID allowed|hidden   expect unload S_OK|S_FALSE\n");
  return 2;
}

bool SetText(const std::u16string& key, const char16_t* name, const std::string& value) {
  HKEY h = nullptr;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &h,
                      nullptr) != ERROR_SUCCESS) {
    return false;
  }
  std::u16string wide = core::Utf8ToUtf16(value);
  LSTATUS st = RegSetValueExW(h, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(wide.c_str()),
                              static_cast<DWORD>((wide.size() + 1) * sizeof(char16_t)));
  RegCloseKey(h);
  return st == ERROR_SUCCESS;
}

// What an installation writes: the class's module, and (as the enrollment tool does) its keys
// among the providers and filters.
int Register(const Args& args) {
  if (args.size() < 3) return Usage();
  auto clsid = logonui::ParseClsid(args[2]);
  if (!clsid) return Usage();
  std::string text = logonui::ClsidText(*clsid);
  std::u16string server =
      u"SOFTWARE\\Classes\\CLSID\\" + core::Utf8ToUtf16(text) + u"\\InprocServer32";
  std::error_code ec;
  std::filesystem::path path = std::filesystem::absolute(args[1], ec);
  bool ok = SetText(server, nullptr, WindowsPathForLinuxPath(path)) &&
            SetText(server, u"ThreadingModel", "Apartment");
  const std::u16string base = u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Authentication\\";
  for (size_t i = 3; ok && i < args.size(); i += 2) {
    if (i + 1 >= args.size()) return Usage();
    std::u16string list;
    if (args[i] == "--provider") {
      list = u"Credential Providers";
    } else if (args[i] == "--filter") {
      list = u"Credential Provider Filters";
    } else {
      return Usage();
    }
    ok = SetText(base + list + u"\\" + core::Utf8ToUtf16(text), nullptr, args[i + 1]);
  }
  if (!ok) {
    std::fprintf(stderr, "winsim logonui: the registry refused the values\n");
    return 1;
  }
  return 0;
}

}  // namespace

int LogonuiCommand(const Args& args) {
  if (geteuid() != 0) {
    std::fprintf(stderr, "winsim logonui: only root (the system) runs the logon interface\n");
    return 2;
  }
  if (!args.empty() && args[0] == "register") return Register(args);
  DWORD session = 1;
  std::string script;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--session" && i + 1 < args.size()) {
      const std::string& s = args[++i];
      if (s.empty() || s.size() > 6 || s.find_first_not_of("0123456789") != std::string::npos) {
        return Usage();
      }
      session = static_cast<DWORD>(std::stoul(s));
    } else if (script.empty() && args[i].rfind("--", 0) != 0) {
      script = args[i];
    } else {
      return Usage();
    }
  }
  auto sessions = wts::ReadSessions();
  bool exists = false;
  for (const auto& s : sessions.value_or(std::vector<wts::Session>{})) exists |= s.id == session;
  if (!exists) {
    std::fprintf(stderr, "winsim logonui: the machine has no session %u\n", session);
    return 2;
  }
  logonui::Host host(session);
  if (script.empty() || script == "-") {
    if (script.empty() && isatty(0)) return logonui::RunTerminal(host);
    return logonui::RunScript(host, std::cin, "-");
  }
  std::ifstream in(script);
  if (!in) {
    std::fprintf(stderr, "winsim logonui: cannot read %s\n", script.c_str());
    return 2;
  }
  return logonui::RunScript(host, in, script);
}

}  // namespace winsim::tool
