// Tokens from the real Linux credentials: uid 0 is the local system account, a uid bound to an
// account of the machine is that account, any other uid a user derived from it.
#include <grp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <optional>

#include "winsim/accounts/accounts.h"
#include "winsim/core/fork.h"
#include "winsim/core/machine.h"
#include "winsim/security/privileges.h"
#include "winsim/security/security.h"
#include "winsim/security/token.h"

namespace winsim {
namespace {

Sid MustParse(const char* text) { return Sid::Parse(text).value(); }

TokenPrivilege MakePrivilege(const char* name, bool enabled) {
  TokenPrivilege p;
  p.name = name;
  p.luid = *PrivilegeLuid(name);
  p.attributes = enabled ? (kPrivilegeEnabled | kPrivilegeEnabledByDefault) : 0;
  return p;
}

std::vector<TokenPrivilege> SystemPrivileges() {
  // Backup, restore and take-ownership are held but off until a caller turns them on.
  std::vector<TokenPrivilege> out;
  for (const char* name : {"SeCreateTokenPrivilege",
                           "SeAssignPrimaryTokenPrivilege",
                           "SeLockMemoryPrivilege",
                           "SeIncreaseQuotaPrivilege",
                           "SeTcbPrivilege",
                           "SeSecurityPrivilege",
                           "SeLoadDriverPrivilege",
                           "SeSystemProfilePrivilege",
                           "SeSystemtimePrivilege",
                           "SeProfileSingleProcessPrivilege",
                           "SeIncreaseBasePriorityPrivilege",
                           "SeCreatePagefilePrivilege",
                           "SeCreatePermanentPrivilege",
                           "SeShutdownPrivilege",
                           "SeDebugPrivilege",
                           "SeAuditPrivilege",
                           "SeSystemEnvironmentPrivilege",
                           "SeChangeNotifyPrivilege",
                           "SeUndockPrivilege",
                           "SeManageVolumePrivilege",
                           "SeImpersonatePrivilege",
                           "SeCreateGlobalPrivilege",
                           "SeIncreaseWorkingSetPrivilege",
                           "SeTimeZonePrivilege",
                           "SeCreateSymbolicLinkPrivilege",
                           "SeDelegateSessionUserImpersonatePrivilege"}) {
    out.push_back(MakePrivilege(name, true));
  }
  for (const char* name : {"SeTakeOwnershipPrivilege", "SeBackupPrivilege", "SeRestorePrivilege"}) {
    out.push_back(MakePrivilege(name, false));
  }
  std::sort(out.begin(), out.end(), [](const TokenPrivilege& a, const TokenPrivilege& b) {
    return a.luid.LowPart < b.luid.LowPart;
  });
  return out;
}

std::vector<TokenPrivilege> AdministratorPrivileges() {
  std::vector<TokenPrivilege> out;
  for (const char* name : {"SeIncreaseQuotaPrivilege",
                           "SeSecurityPrivilege",
                           "SeTakeOwnershipPrivilege",
                           "SeLoadDriverPrivilege",
                           "SeSystemProfilePrivilege",
                           "SeSystemtimePrivilege",
                           "SeProfileSingleProcessPrivilege",
                           "SeIncreaseBasePriorityPrivilege",
                           "SeCreatePagefilePrivilege",
                           "SeBackupPrivilege",
                           "SeRestorePrivilege",
                           "SeShutdownPrivilege",
                           "SeDebugPrivilege",
                           "SeSystemEnvironmentPrivilege",
                           "SeRemoteShutdownPrivilege",
                           "SeUndockPrivilege",
                           "SeManageVolumePrivilege",
                           "SeIncreaseWorkingSetPrivilege",
                           "SeTimeZonePrivilege",
                           "SeCreateSymbolicLinkPrivilege",
                           "SeDelegateSessionUserImpersonatePrivilege"}) {
    out.push_back(MakePrivilege(name, false));
  }
  for (const char* name :
       {"SeChangeNotifyPrivilege", "SeImpersonatePrivilege", "SeCreateGlobalPrivilege"}) {
    out.push_back(MakePrivilege(name, true));
  }
  std::sort(out.begin(), out.end(), [](const TokenPrivilege& a, const TokenPrivilege& b) {
    return a.luid.LowPart < b.luid.LowPart;
  });
  return out;
}

std::vector<TokenPrivilege> UserPrivileges() {
  return {MakePrivilege("SeShutdownPrivilege", false),
          MakePrivilege("SeChangeNotifyPrivilege", true), MakePrivilege("SeUndockPrivilege", false),
          MakePrivilege("SeIncreaseWorkingSetPrivilege", false),
          MakePrivilege("SeTimeZonePrivilege", false)};
}

std::shared_ptr<Token> SystemToken(gid_t gid) {
  TokenData d;
  d.user = MustParse(kSidSystem);
  d.groups = {{MustParse(kSidAdministrators), kGroupInForce | kGroupOwner},
              {MustParse(kSidEveryone), kGroupInForce},
              {MustParse(kSidAuthenticatedUsers), kGroupInForce}};
  d.privileges = SystemPrivileges();
  d.uid = 0;
  d.gid = gid;
  d.system = true;
  d.elevation_type = kElevationDefault;
  d.elevated = true;
  d.domain_name = "NT AUTHORITY";
  d.account_name = "SYSTEM";
  d.profile_dir = "C:\\Windows\\system32\\config\\systemprofile";
  return std::make_shared<Token>(std::move(d));
}

std::string ComputerNameOr() { return accounts::ComputerName().value_or("WINSIM-PC"); }

// Everyone, then the account's own groups, then the ones every interactive logon has.
std::vector<TokenGroup> CommonGroups(const std::vector<TokenGroup>& own) {
  std::vector<TokenGroup> out = {{MustParse(kSidEveryone), kGroupInForce}};
  for (const auto& g : own) out.push_back(g);
  for (const char* sid : {kSidUsers, kSidInteractive, kSidAuthenticatedUsers}) {
    Sid s = MustParse(sid);
    if (std::none_of(out.begin(), out.end(), [&](const TokenGroup& g) { return g.sid == s; })) {
      out.push_back({s, kGroupInForce});
    }
  }
  return out;
}

std::shared_ptr<Token> AccountToken(const accounts::User& user, uid_t uid, gid_t gid,
                                    bool elevated_process) {
  auto user_sid = Sid::Parse(user.sid);
  if (!user_sid.ok()) return nullptr;
  std::vector<TokenGroup> own;
  bool admin = false;
  auto groups = accounts::GroupsOfMember(user.sid);
  if (groups.ok()) {
    for (const auto& g : *groups) {
      auto sid = Sid::Parse(g.sid);
      if (!sid.ok()) continue;
      if (g.sid == kSidAdministrators) admin = true;
      own.push_back({*sid, kGroupInForce});
    }
  }
  auto build = [&](bool elevated) {
    TokenData d;
    d.user = *user_sid;
    d.groups = CommonGroups(own);
    if (admin && !elevated) {
      // A filtered token: Administrators still denies, but grants nothing.
      for (auto& g : d.groups) {
        if (g.sid.ToString() == kSidAdministrators) g.attributes = kGroupUseForDenyOnly;
      }
    }
    d.privileges = elevated ? AdministratorPrivileges() : UserPrivileges();
    d.uid = uid;
    d.gid = gid;
    d.elevation_type = !admin ? kElevationDefault : elevated ? kElevationFull : kElevationLimited;
    d.elevated = elevated;
    d.domain_name = ComputerNameOr();
    d.account_name = user.name;
    d.profile_dir = "C:\\Users\\" + user.name;
    return std::make_shared<Token>(std::move(d));
  };
  bool elevated = admin && elevated_process;
  auto token = build(elevated);
  if (admin) token->set_linked(build(!elevated));
  return token;
}

std::shared_ptr<Token> DerivedToken(uid_t uid, gid_t gid) {
  // Without a machine (no account database) the domain part is zero, so the SID stays
  // stable and unique per uid all the same.
  std::string machine = accounts::MachineSid().value_or("S-1-5-21-0-0-0");
  auto domain = Sid::Parse(machine);
  TokenData d;
  d.user = (domain.ok() ? *domain : MustParse("S-1-5-21-0-0-0")).WithRid(100000 + uid);
  d.groups = CommonGroups({});
  d.privileges = UserPrivileges();
  d.uid = uid;
  d.gid = gid;
  d.domain_name = ComputerNameOr();
  d.account_name = "user" + std::to_string(uid);
  d.profile_dir = "C:\\Users\\" + d.account_name;
  return std::make_shared<Token>(std::move(d));
}

std::shared_ptr<Token> BuildToken(uid_t uid, gid_t gid, const std::vector<gid_t>& groups) {
  if (uid == 0) return SystemToken(gid);
  auto user = accounts::FindUserByUid(uid);
  if (user.ok()) {
    bool elevated = false;
    auto egid = accounts::ElevationGid();
    if (egid.ok()) {
      elevated = gid == *egid || std::find(groups.begin(), groups.end(), *egid) != groups.end();
    }
    auto token = AccountToken(*user, uid, gid, elevated);
    if (token) return token;
  }
  return DerivedToken(uid, gid);
}

std::vector<gid_t> OwnGroups() {
  int n = getgroups(0, nullptr);
  std::vector<gid_t> groups(n > 0 ? n : 0);
  if (n > 0) {
    n = getgroups(n, groups.data());
    groups.resize(n > 0 ? n : 0);
  }
  return groups;
}

struct ProcessTokenCache {
  std::mutex mu;
  pid_t pid = -1;
  uid_t uid = 0;
  gid_t gid = 0;
  std::vector<gid_t> groups;
  std::string root;
  std::shared_ptr<const Token> token;
};

// A forked child builds its own token (its pid differs) and starts with a fresh cache: the
// parent's, and its lock as another thread may have held it at the fork, stay behind.
ProcessTokenCache* CacheSlot() {
  static ProcessTokenCache* cache = [] {
    AddForkHandlers(kForkRankLeaf, {nullptr, nullptr, [] { RemakeInChild(CacheSlot()); }});
    return new ProcessTokenCache;
  }();
  return cache;
}
[[maybe_unused]] ProcessTokenCache* g_cache = CacheSlot();  // registered while the process starts
ProcessTokenCache& Cache() { return *CacheSlot(); }

thread_local std::shared_ptr<const Token> t_impersonation;

}  // namespace

std::shared_ptr<const Token> ProcessToken() {
  ProcessTokenCache& c = Cache();
  pid_t pid = getpid();
  uid_t uid = geteuid();
  gid_t gid = getegid();
  std::vector<gid_t> groups = OwnGroups();
  std::string root = RootPath().string();
  std::lock_guard lock(c.mu);
  if (!c.token || c.pid != pid || c.uid != uid || c.gid != gid || c.groups != groups ||
      c.root != root) {
    c.token = BuildToken(uid, gid, groups);
    c.pid = pid;
    c.uid = uid;
    c.gid = gid;
    c.groups = std::move(groups);
    c.root = std::move(root);
  }
  return c.token;
}

std::shared_ptr<const Token> ThreadImpersonationToken() { return t_impersonation; }

void SetThreadImpersonation(std::shared_ptr<const Token> token) {
  t_impersonation = std::move(token);
}

void RevertThreadImpersonation() { t_impersonation.reset(); }

std::shared_ptr<const Token> CallerToken() {
  if (t_impersonation) return t_impersonation;
  return ProcessToken();
}

std::shared_ptr<const Token> TokenForCredentials(uid_t uid, gid_t gid,
                                                 const std::vector<gid_t>& groups) {
  auto token = BuildToken(uid, gid, groups);
  // What a server gets of its client is an impersonation token.
  return token->Duplicate(kTokenImpersonation, kSecurityImpersonation);
}

std::optional<SocketPeer> SocketPeerOf(int fd) {
  ucred cred{};
  socklen_t len = sizeof(cred);
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return std::nullopt;
  SocketPeer out{cred.pid, {cred.uid, cred.gid, std::vector<gid_t>(16)}};
  std::vector<gid_t>& groups = out.credentials.groups;
  for (;;) {
    len = static_cast<socklen_t>(groups.size() * sizeof(gid_t));
    if (getsockopt(fd, SOL_SOCKET, SO_PEERGROUPS, groups.data(), &len) == 0) {
      groups.resize(len / sizeof(gid_t));
      return out;
    }
    // The kernel says how much room the list needs.
    if (errno != ERANGE || len <= groups.size() * sizeof(gid_t)) return std::nullopt;
    groups.resize(len / sizeof(gid_t));
  }
}

std::shared_ptr<const Token> TokenOfProcess(const ProcessCredentials& credentials) {
  return BuildToken(credentials.uid, credentials.gid, credentials.groups);
}

}  // namespace winsim
