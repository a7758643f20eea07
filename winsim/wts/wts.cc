#include "winsim/wts/wts.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>

#include "core/format.h"
#include "core/utf.h"
#include "winsim/core/kernel.h"
#include "winsim/core/machine.h"
#include "winsim/core/session.h"
#include "winsim/wts/api.h"

namespace winsim::wts {
namespace {

std::filesystem::path SessionsFile() { return RootPath() / "wts" / "sessions"; }

// One line per session: "ID console|rdp DOMAIN USER" ("-" for no user).
std::string Render(const std::vector<Session>& sessions) {
  std::string out;
  for (const auto& s : sessions) {
    out += core::Format("%d %s %s %s\n", s.id, s.rdp ? "rdp" : "console",
                        s.user.empty() ? "-" : s.domain, s.user.empty() ? "-" : s.user);
  }
  return out;
}

}  // namespace

core::Result<std::vector<Session>> ReadSessions() {
  std::ifstream in(SessionsFile());
  if (!in) return std::vector<Session>{{0, false, "", ""}, {1, false, "", ""}};
  std::vector<Session> out;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    Session s;
    std::string kind;
    if (!(fields >> s.id >> kind >> s.domain >> s.user)) {
      return core::Errorf("bad session line %q", line);
    }
    s.rdp = kind == "rdp";
    if (s.user == "-") s.user.clear();
    if (s.domain == "-") s.domain.clear();
    out.push_back(std::move(s));
  }
  return out;
}

core::Status WriteSessions(const std::vector<Session>& sessions) {
  if (geteuid() != 0) return core::Error("only the system account changes the sessions");
  std::error_code ec;
  std::filesystem::create_directories(SessionsFile().parent_path(), ec);
  std::string tmp = SessionsFile().string() + ".new";
  int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return core::Errorf("writing %s failed", tmp);
  std::string text = Render(sessions);
  bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ok = close(fd) == 0 && ok;
  if (!ok || rename(tmp.c_str(), SessionsFile().c_str()) != 0) {
    return core::Errorf("writing %s failed", SessionsFile().string());
  }
  return core::Ok();
}

}  // namespace winsim::wts

namespace {

BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

// A block of LocalAlloc memory holding `text` and its terminator.
LPWSTR CopyText(const std::string& text, DWORD* bytes) {
  std::u16string wide = core::Utf8ToUtf16(text);
  size_t size = (wide.size() + 1) * sizeof(char16_t);
  auto* out = static_cast<LPWSTR>(LocalAlloc(LPTR, size));
  if (out != nullptr) std::memcpy(out, wide.c_str(), size);
  if (bytes != nullptr) *bytes = static_cast<DWORD>(size);
  return out;
}

std::string StationName(const winsim::wts::Session& s) {
  if (s.id == 0) return "Services";
  return s.rdp ? core::Format("RDP-Tcp#%d", s.id) : "Console";
}

WTS_CONNECTSTATE_CLASS StateOf(const winsim::wts::Session& s) {
  if (s.id == 0) return WTSDisconnected;
  return s.user.empty() ? WTSConnected : WTSActive;
}

}  // namespace

extern "C" {

BOOL WINAPI WTSEnumerateSessionsW(HANDLE hServer, DWORD Reserved, DWORD Version,
                                  PWTS_SESSION_INFOW* ppSessionInfo, DWORD* pCount) {
  if (hServer != WTS_CURRENT_SERVER_HANDLE) return Fail(ERROR_INVALID_HANDLE);
  if (Reserved != 0 || Version != 1 || ppSessionInfo == nullptr || pCount == nullptr) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  auto sessions = winsim::wts::ReadSessions();
  if (!sessions.ok()) return Fail(ERROR_GEN_FAILURE);
  // One block: the records, then their station names.
  std::vector<std::u16string> names;
  size_t size = sessions->size() * sizeof(WTS_SESSION_INFOW);
  for (const auto& s : *sessions) {
    names.push_back(core::Utf8ToUtf16(StationName(s)));
    size += (names.back().size() + 1) * sizeof(char16_t);
  }
  auto* block = static_cast<BYTE*>(LocalAlloc(LPTR, size == 0 ? 1 : size));
  if (block == nullptr) return Fail(ERROR_NOT_ENOUGH_MEMORY);
  auto* records = reinterpret_cast<WTS_SESSION_INFOW*>(block);
  auto* text = reinterpret_cast<char16_t*>(block + sessions->size() * sizeof(WTS_SESSION_INFOW));
  for (size_t i = 0; i < sessions->size(); ++i) {
    records[i].SessionId = (*sessions)[i].id;
    records[i].State = StateOf((*sessions)[i]);
    records[i].pWinStationName = text;
    std::memcpy(text, names[i].c_str(), (names[i].size() + 1) * sizeof(char16_t));
    text += names[i].size() + 1;
  }
  *ppSessionInfo = records;
  *pCount = static_cast<DWORD>(sessions->size());
  return TRUE;
}

BOOL WINAPI WTSQuerySessionInformationW(HANDLE hServer, DWORD SessionId,
                                        WTS_INFO_CLASS WTSInfoClass, LPWSTR* ppBuffer,
                                        DWORD* pBytesReturned) {
  if (hServer != WTS_CURRENT_SERVER_HANDLE) return Fail(ERROR_INVALID_HANDLE);
  if (ppBuffer == nullptr || pBytesReturned == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  *ppBuffer = nullptr;
  *pBytesReturned = 0;
  if (SessionId == WTS_CURRENT_SESSION) SessionId = winsim::CurrentSessionId();
  auto sessions = winsim::wts::ReadSessions();
  if (!sessions.ok()) return Fail(ERROR_GEN_FAILURE);
  auto it = std::find_if(sessions->begin(), sessions->end(),
                         [&](const winsim::wts::Session& s) { return s.id == SessionId; });
  if (it == sessions->end()) return Fail(ERROR_CTX_WINSTATION_NOT_FOUND);
  auto number = [&](auto value) {
    auto* p = static_cast<BYTE*>(LocalAlloc(LPTR, sizeof(value)));
    if (p == nullptr) return Fail(ERROR_NOT_ENOUGH_MEMORY);
    std::memcpy(p, &value, sizeof(value));
    *ppBuffer = reinterpret_cast<LPWSTR>(p);
    *pBytesReturned = sizeof(value);
    return TRUE;
  };
  std::string text;
  switch (WTSInfoClass) {
    case WTSSessionId: return number(DWORD{it->id});
    case WTSConnectState: return number(static_cast<INT>(StateOf(*it)));
    case WTSClientProtocolType:
      return number(static_cast<USHORT>(it->rdp ? WTS_PROTOCOL_TYPE_RDP : WTS_PROTOCOL_TYPE_CONSOLE));
    case WTSUserName: text = it->user; break;
    case WTSDomainName: text = it->domain; break;
    case WTSWinStationName: text = StationName(*it); break;
    default: return Fail(ERROR_NOT_SUPPORTED);
  }
  *ppBuffer = CopyText(text, pBytesReturned);
  if (*ppBuffer == nullptr) return Fail(ERROR_NOT_ENOUGH_MEMORY);
  return TRUE;
}

void WINAPI WTSFreeMemory(PVOID pMemory) { LocalFree(pMemory); }

BOOL WINAPI ProcessIdToSessionId(DWORD dwProcessId, DWORD* pSessionId) {
  if (pSessionId == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  // Only this process's own session is known; every other process runs in session 0.
  *pSessionId = dwProcessId == GetCurrentProcessId() ? winsim::CurrentSessionId() : 0;
  return TRUE;
}

}  // extern "C"
