// `winsim whoami` and `winsim runas`: who a process is, and starting one as an account.
#include "winsim/tool/commands.h"

#include <grp.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "winsim/accounts/accounts.h"
#include "winsim/security/privileges.h"
#include "winsim/security/security.h"
#include "winsim/security/token.h"

namespace winsim::tool {
namespace {

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string GroupName(const Sid& sid) {
  std::string text = sid.ToString();
  if (text == kSidEveryone) return "Everyone";
  if (text == kSidInteractive) return "NT AUTHORITY\\INTERACTIVE";
  if (text == kSidAuthenticatedUsers) return "NT AUTHORITY\\Authenticated Users";
  auto group = accounts::FindGroupBySid(text);
  if (group.ok()) {
    return (text.rfind("S-1-5-32-", 0) == 0 ? "BUILTIN\\" : "") + group->name;
  }
  return text;
}

}  // namespace

int WhoamiCommand(const Args& args) {
  auto token = ProcessToken();
  std::string name = Lower(token->domain_name() + "\\" + token->account_name());
  if (args.empty()) {
    std::printf("%s\n", name.c_str());
    return 0;
  }
  for (const auto& a : args) {
    std::string opt = Lower(a);
    if (opt == "/user") {
      std::printf("\nUSER INFORMATION\n----------------\n\n%-30s %s\n%-30s %s\n", "User Name",
                  "SID", name.c_str(), TokenUserSid(*token).c_str());
    } else if (opt == "/groups") {
      std::printf("\nGROUP INFORMATION\n-----------------\n\n");
      for (const auto& g : token->groups()) {
        std::string attrs =
            (g.attributes & kGroupUseForDenyOnly) ? "Group used for deny only" : "Enabled group";
        std::printf("%-40s %-14s %s\n", GroupName(g.sid).c_str(), g.sid.ToString().c_str(),
                    attrs.c_str());
      }
    } else if (opt == "/priv") {
      std::printf("\nPRIVILEGES INFORMATION\n----------------------\n\n");
      std::printf("%-40s %-60s %s\n", "Privilege Name", "Description", "State");
      for (const auto& p : token->privileges()) {
        std::printf("%-40s %-60s %s\n", p.name.c_str(), PrivilegeDescription(p.name).c_str(),
                    (p.attributes & kPrivilegeEnabled) ? "Enabled" : "Disabled");
      }
    } else {
      std::fprintf(stderr, "usage: winsim whoami [/user] [/groups] [/priv]\n");
      return 2;
    }
  }
  return 0;
}

int RunasCommand(const Args& args) {
  size_t i = 0;
  bool elevated = false;
  if (i < args.size() && args[i] == "--elevated") {
    elevated = true;
    ++i;
  }
  if (i + 2 >= args.size() || args[i + 1] != "--") {
    std::fprintf(stderr, "usage: winsim runas [--elevated] ACCOUNT -- COMMAND [ARGS]\n");
    return 2;
  }
  if (geteuid() != 0) {
    std::fprintf(stderr, "winsim runas: only root can start a process as another account\n");
    return 1;
  }
  auto user = accounts::FindUser(args[i]);
  if (!user.ok() || !user->uid) {
    std::fprintf(stderr, "winsim runas: %s is not an account bound to a uid\n", args[i].c_str());
    return 1;
  }
  uid_t uid = *user->uid;
  std::vector<gid_t> groups;
  if (elevated) {
    auto egid = accounts::ElevationGid();
    if (!egid.ok()) {
      std::fprintf(stderr, "winsim runas: %s\n", egid.error().text().c_str());
      return 1;
    }
    groups.push_back(*egid);
  }
  if (setgroups(groups.size(), groups.data()) != 0 || setresgid(uid, uid, uid) != 0 ||
      setresuid(uid, uid, uid) != 0) {
    std::perror("winsim runas");
    return 1;
  }
  std::vector<char*> argv;
  for (size_t k = i + 2; k < args.size(); ++k) argv.push_back(const_cast<char*>(args[k].c_str()));
  argv.push_back(nullptr);
  execvp(argv[0], argv.data());
  std::perror("winsim runas: exec");
  return 127;
}

}  // namespace winsim::tool
