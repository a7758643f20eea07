// `winsim session list|add ID [--rdp]|logon ID DOMAIN\USER|logoff ID`.
#include <algorithm>
#include <cstdio>
#include <string>

#include "winsim/tool/commands.h"
#include "winsim/wts/wts.h"

namespace winsim::tool {
namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: winsim session list | add ID [--rdp] | logon ID DOMAIN\\USER | logoff ID\n");
  return 2;
}

bool ParseId(const std::string& text, DWORD& id) {
  if (text.empty() || text.size() > 9 ||
      !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return false;
  }
  id = static_cast<DWORD>(std::stoul(text));
  return true;
}

}  // namespace

int SessionCommand(const Args& args) {
  if (args.empty()) return Usage();
  auto sessions = wts::ReadSessions();
  if (!sessions.ok()) {
    std::fprintf(stderr, "winsim session: %s\n", sessions.error().text().c_str());
    return 1;
  }
  const std::string& verb = args[0];
  if (verb == "list" && args.size() == 1) {
    for (const auto& s : *sessions) {
      std::printf("%u %s %s\n", s.id, s.rdp ? "rdp" : "console",
                  s.user.empty() ? "-" : (s.domain + "\\" + s.user).c_str());
    }
    return 0;
  }
  DWORD id = 0;
  if (args.size() < 2 || !ParseId(args[1], id)) return Usage();
  auto it = std::find_if(sessions->begin(), sessions->end(),
                         [&](const wts::Session& s) { return s.id == id; });
  if (verb == "add" && (args.size() == 2 || (args.size() == 3 && args[2] == "--rdp"))) {
    if (it != sessions->end()) {
      std::fprintf(stderr, "winsim session: session %u exists\n", id);
      return 1;
    }
    sessions->push_back(wts::Session{id, args.size() == 3, "", ""});
  } else if (verb == "logon" && args.size() == 3) {
    auto slash = args[2].find('\\');
    if (slash == std::string::npos || slash == 0 || slash + 1 == args[2].size()) return Usage();
    if (it == sessions->end()) {
      std::fprintf(stderr, "winsim session: no session %u\n", id);
      return 1;
    }
    it->domain = args[2].substr(0, slash);
    it->user = args[2].substr(slash + 1);
  } else if (verb == "logoff" && args.size() == 2) {
    if (it == sessions->end()) {
      std::fprintf(stderr, "winsim session: no session %u\n", id);
      return 1;
    }
    it->domain.clear();
    it->user.clear();
  } else {
    return Usage();
  }
  auto written = wts::WriteSessions(*sessions);
  if (!written.ok()) {
    std::fprintf(stderr, "winsim session: %s\n", written.error().text().c_str());
    return 1;
  }
  return 0;
}

}  // namespace winsim::tool
