#include "winsim/logonui/script.h"

#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <sstream>

#include "core/format.h"
#include "core/utf.h"

namespace winsim::logonui {
namespace {

using Words = std::vector<std::string>;
using Clock = std::chrono::steady_clock;

constexpr int kMaxWaitSeconds = 30;

// Words of a line; a double-quoted word may hold blanks, \" and \\.
core::Result<Words> Split(const std::string& line) {
  Words out;
  size_t i = 0;
  while (i < line.size()) {
    if (line[i] == ' ' || line[i] == '\t' || line[i] == '\r') {
      ++i;
      continue;
    }
    std::string word;
    if (line[i] == '"') {
      ++i;
      bool closed = false;
      while (i < line.size()) {
        char c = line[i++];
        if (c == '"') {
          closed = true;
          break;
        }
        if (c == '\\' && i < line.size()) c = line[i++];
        word.push_back(c);
      }
      if (!closed) return core::Errorf("a quoted word is not closed");
    } else {
      while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') {
        word.push_back(line[i++]);
      }
    }
    out.push_back(word);
  }
  return out;
}

std::optional<CREDENTIAL_PROVIDER_USAGE_SCENARIO> ParseScenario(const std::string& s) {
  if (s == "logon") return CPUS_LOGON;
  if (s == "unlock") return CPUS_UNLOCK_WORKSTATION;
  if (s == "changepw") return CPUS_CHANGE_PASSWORD;
  if (s == "credui") return CPUS_CREDUI;
  return std::nullopt;
}

std::optional<NTSTATUS> ParseStatus(const std::string& s) {
  struct {
    const char* name;
    NTSTATUS code;
  } const names[] = {
      {"STATUS_SUCCESS", STATUS_SUCCESS},
      {"STATUS_LOGON_FAILURE", STATUS_LOGON_FAILURE},
      {"STATUS_WRONG_PASSWORD", STATUS_WRONG_PASSWORD},
      {"STATUS_NO_SUCH_USER", STATUS_NO_SUCH_USER},
      {"STATUS_ACCOUNT_RESTRICTION", STATUS_ACCOUNT_RESTRICTION},
      {"STATUS_PASSWORD_EXPIRED", STATUS_PASSWORD_EXPIRED},
      {"STATUS_ACCOUNT_DISABLED", STATUS_ACCOUNT_DISABLED},
      {"STATUS_PASSWORD_MUST_CHANGE", STATUS_PASSWORD_MUST_CHANGE},
      {"STATUS_INVALID_PARAMETER", STATUS_INVALID_PARAMETER},
      {"STATUS_ACCESS_DENIED", STATUS_ACCESS_DENIED},
      {"STATUS_NO_LOGON_SERVERS", STATUS_NO_LOGON_SERVERS},
      {"STATUS_LOGON_TYPE_NOT_GRANTED", STATUS_LOGON_TYPE_NOT_GRANTED},
  };
  for (const auto& n : names) {
    if (s == n.name) return n.code;
  }
  if (s.size() > 2 && s.size() <= 10 && s.rfind("0x", 0) == 0 &&
      s.find_first_not_of("0123456789abcdefABCDEF", 2) == std::string::npos) {
    return static_cast<NTSTATUS>(std::stoul(s, nullptr, 16));
  }
  return std::nullopt;
}

bool Shown(CREDENTIAL_PROVIDER_FIELD_STATE s) {
  return s == CPFS_DISPLAY_IN_SELECTED_TILE || s == CPFS_DISPLAY_IN_BOTH;
}

std::string Narrow(const std::u16string& s) { return core::Utf16ToUtf8(s); }

bool SameNameNoCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

class Runner {
 public:
  explicit Runner(Host& host) : host_(host) {}

  // One line; an empty result when it held, else why not. `error` tells a faulty line (2)
  // from a step or expectation that did not hold (1).
  std::string Run(const std::string& line, bool* error) {
    *error = false;
    auto split = Split(line);
    if (!split.ok()) {
      *error = true;
      return split.error().text();
    }
    Words w = *split;
    if (w.empty() || w[0][0] == '#') return {};
    const std::string& verb = w[0];
    auto status = [&](core::Status st) { return st.ok() ? std::string() : st.error().text(); };
    auto bad = [&](const std::string& why) {
      *error = true;
      return why;
    };
    if (verb == "start" && w.size() == 2) {
      auto scenario = ParseScenario(w[1]);
      if (!scenario) return bad("no such scenario: " + w[1]);
      return status(host_.Start(*scenario));
    }
    if (verb == "scenario" && w.size() == 2) {
      auto scenario = ParseScenario(w[1]);
      if (!scenario) return bad("no such scenario: " + w[1]);
      return status(host_.Scenario(*scenario));
    }
    if (verb == "release" && w.size() == 1) {
      host_.Release();
      return {};
    }
    if ((verb == "stored" || verb == "remote") && w.size() >= 3) {
      GivenCredentials c;
      c.remote = verb == "remote";
      c.user = w[1];
      c.password = w[2];
      for (size_t i = 3; i < w.size(); ++i) {
        if (w[i] == "--domain" && i + 1 < w.size()) {
          c.domain = w[++i];
        } else if (w[i] == "--protected") {
          c.protect = true;
        } else if (w[i] == "--from" && i + 1 < w.size()) {
          c.from = ParseClsid(w[++i]);
          if (!c.from) return bad("no class id: " + w[i]);
        } else if (w[i] == "--after-advise") {
          c.after_advise = true;
        } else {
          return bad("not understood: " + w[i]);
        }
      }
      return status(host_.Give(c));
    }
    if (verb == "type" && (w.size() == 3 || w.size() == 2)) {
      auto field = host_.FieldByName(w[1]);
      if (!field) return bad("no such field: " + w[1]);
      std::u16string text = core::Utf8ToUtf16(w.size() == 3 ? w[2] : "");
      return status(host_.Type(*field, text));
    }
    if (verb == "pick" && w.size() == 2) {
      auto item = Number(w[1]);
      if (!item) return bad("pick takes an item number");
      return status(host_.Pick(*item));
    }
    if (verb == "click" && w.size() == 2) {
      auto field = host_.FieldByName(w[1]);
      if (!field) return bad("no such field: " + w[1]);
      return status(host_.Click(*field));
    }
    if (verb == "submit" && w.size() == 1) return status(host_.Submit());
    if (verb == "select" && w.size() == 1) return status(host_.Select());
    if (verb == "deselect" && w.size() == 1) return status(host_.Deselect());
    if (verb == "show" && w.size() == 1) {
      std::fputs(host_.Show().c_str(), stdout);
      std::fflush(stdout);
      return {};
    }
    if (verb == "expect" && w.size() >= 2) {
      Words what(w.begin() + 1, w.end());
      std::string why;
      if (!Known(what)) return bad("no such expectation: " + line);
      if (!Holds(what, &why)) return why;
      return {};
    }
    if (verb == "wait" && w.size() >= 2) {
      size_t at = 1;
      int seconds = kMaxWaitSeconds;
      if (auto n = Number(w[1]); n && w.size() >= 3) {
        seconds = static_cast<int>(std::min<DWORD>(*n, kMaxWaitSeconds));
        at = 2;
      }
      Words what(w.begin() + at, w.end());
      int reenumerations = host_.reenumerations(), results = host_.results();
      std::function<bool()> done;
      if (what.size() == 1 && what[0] == "reenum") {
        done = [&] { return host_.reenumerations() > reenumerations; };
      } else if (what.size() == 1 && what[0] == "result") {
        done = [&] { return host_.results() > results; };
      } else if (Known(what)) {
        done = [&, what] {
          std::string ignored;
          return Holds(what, &ignored);
        };
      } else {
        return bad("no such thing to wait for: " + line);
      }
      if (host_.Wait(Clock::now() + std::chrono::seconds(seconds), done)) return {};
      std::string why = "not within " + std::to_string(seconds) + " s";
      std::string detail;
      if (Known(what) && !Holds(what, &detail)) why += ": " + detail;
      return why;
    }
    return bad("not understood: " + line);
  }

 private:
  static std::optional<DWORD> Number(const std::string& s) {
    if (s.empty() || s.size() > 6 || s.find_first_not_of("0123456789") != std::string::npos) {
      return std::nullopt;
    }
    return static_cast<DWORD>(std::stoul(s));
  }

  static bool Known(const Words& w) {
    if (w.empty()) return false;
    if (w[0] == "field")
      return (w.size() == 3 || w.size() == 4) && (w[2] == "shown" || w[2] == "hidden");
    if (w[0] == "status") {
      return (w.size() == 2 || w.size() == 3) &&
             (w[1] == "none" || w[1] == "error" || w[1] == "warning" || w[1] == "success");
    }
    if (w[0] == "result")
      return (w.size() == 2 || w.size() == 3) && ParseStatus(w[1]) &&
             (w.size() == 2 || ParseStatus(w[2]));
    if (w[0] == "user") return w.size() == 2;
    if (w[0] == "provider") {
      return w.size() == 3 && ParseClsid(w[1]) && (w[2] == "allowed" || w[2] == "hidden");
    }
    if (w[0] == "unload") return w.size() == 2 && (w[1] == "S_OK" || w[1] == "S_FALSE");
    return false;
  }

  bool Holds(const Words& w, std::string* why) {
    if (w[0] == "field") {
      auto id = host_.FieldByName(w[1]);
      auto f = id ? host_.Field(*id) : std::nullopt;
      if (!f) {
        *why = "the selected tile has no field " + w[1];
        return false;
      }
      std::string text = Narrow(f->text);
      if (f->type == CPFT_COMBOBOX) {
        text.clear();
        for (size_t i = 0; i < f->items.size(); ++i) text += (i ? " | " : "") + Narrow(f->items[i]);
      }
      bool shown = Shown(f->state);
      *why = core::Format("field %s is %s, its text \"%s\"", w[1], shown ? "shown" : "hidden",
                          f->type == CPFT_PASSWORD_TEXT && !text.empty() ? "********" : text);
      if (shown != (w[2] == "shown")) return false;
      return w.size() == 3 || text == w[3];
    }
    if (w[0] == "status") {
      StatusView s = host_.Status();
      const char* icons[] = {"none", "error", "warning", "success"};
      std::string icon = icons[s.icon <= CPSI_SUCCESS ? s.icon : 0];
      *why = s.set ? core::Format("status %s \"%s\"", icon, Narrow(s.text)) : "no status";
      if (w[1] == "none" && w.size() == 2) return !s.set || (s.icon == CPSI_NONE && s.text.empty());
      return s.set && icon == w[1] && (w.size() == 2 || Narrow(s.text) == w[2]);
    }
    if (w[0] == "result") {
      auto r = host_.Result();
      if (!r) {
        *why = "the LSA was not asked";
        return false;
      }
      *why = core::Format("the LSA answered 0x%08x (0x%08x)", static_cast<uint32_t>(r->status),
                          static_cast<uint32_t>(r->substatus));
      return r->status == *ParseStatus(w[1]) &&
             (w.size() == 2 || r->substatus == *ParseStatus(w[2]));
    }
    if (w[0] == "user") {
      std::string user = host_.SessionUser();
      *why = "the session's user is " + (user.empty() ? std::string("nobody") : user);
      if (user.empty()) return w[1] == "nobody";
      if (w[1].find('\\') != std::string::npos) return SameNameNoCase(user, w[1]);
      size_t slash = user.find('\\');
      return SameNameNoCase(slash == std::string::npos ? user : user.substr(slash + 1), w[1]);
    }
    if (w[0] == "provider") {
      auto allowed = host_.ProviderAllowed(*ParseClsid(w[1]));
      if (!allowed) {
        *why = "no such provider is registered";
        return false;
      }
      *why = std::string("the provider is ") + (*allowed ? "allowed" : "hidden");
      return *allowed == (w[2] == "allowed");
    }
    if (w[0] == "unload") {
      HRESULT want = w[1] == "S_OK" ? S_OK : S_FALSE;
      auto answers = host_.CanUnloadNow();
      if (answers.empty()) {
        *why = "no module is loaded";
        return false;
      }
      for (HRESULT hr : answers) {
        if (hr != want) {
          *why = core::Format("a module answers 0x%08x", static_cast<uint32_t>(hr));
          return false;
        }
      }
      return true;
    }
    return false;
  }

  Host& host_;
};

}  // namespace

int RunScript(Host& host, std::istream& in, const std::string& name) {
  Runner runner(host);
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    bool error = false;
    std::string why = runner.Run(line, &error);
    if (!why.empty()) {
      std::fprintf(stderr, "%s:%d: %s: %s\n", name.c_str(), number, line.c_str(), why.c_str());
      return error ? 2 : 1;
    }
  }
  return 0;
}

int RunTerminal(Host& host) {
  Runner runner(host);
  int seen = -1;
  std::string pending;
  std::fputs("logonui> ", stdout);
  std::fflush(stdout);
  for (;;) {
    pollfd fd{0, POLLIN, 0};
    int ready = poll(&fd, 1, 100);
    // The tile's results arrive while the user thinks.
    host.Wait(Clock::now(), [] { return false; });
    if (host.reenumerations() != seen && seen >= 0) {
      seen = host.reenumerations();
      std::printf("\n%slogonui> ", host.Show().c_str());
      std::fflush(stdout);
    }
    if (ready <= 0) continue;
    char buffer[512];
    ssize_t n = read(0, buffer, sizeof buffer);
    if (n <= 0) break;
    pending.append(buffer, static_cast<size_t>(n));
    size_t end;
    while ((end = pending.find('\n')) != std::string::npos) {
      std::string line = pending.substr(0, end);
      pending.erase(0, end + 1);
      if (line == "quit" || line == "exit") return 0;
      bool error = false;
      std::string why = runner.Run(line, &error);
      if (!why.empty()) std::printf("%s\n", why.c_str());
      seen = host.reenumerations();
      std::printf("%slogonui> ", host.Show().c_str());
      std::fflush(stdout);
    }
  }
  return 0;
}

}  // namespace winsim::logonui
