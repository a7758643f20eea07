// `winsim user`: the machine's accounts for people and tests.
#include "winsim/tool/commands.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <string>

#include "winsim/accounts/accounts.h"

namespace winsim::tool {
namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: winsim user add NAME [--uid N] [--password-stdin] [--admin]\n"
               "       winsim user add NAME --domain [--rid N]   (an account of the domain)\n"
               "       winsim user list\n"
               "       winsim user show NAME\n"
               "       winsim user bind NAME UID\n"
               "       winsim user passwd NAME            (the password on standard input)\n"
               "       winsim user check NAME             (the password on standard input;\n"
               "                                          0 when it is the account's)\n"
               "       winsim user set NAME [--must-change] [--password-expired] [--disable]\n"
               "                                          (NAME of passwd, check and set:\n"
               "                                          DOMAIN\\name or name@fqdn too)\n"
               "       winsim user group list\n"
               "       winsim user group add GROUP [--comment TEXT]\n"
               "       winsim user group add GROUP --domain\n"
               "       winsim user group members GROUP\n"
               "       winsim user group join|leave GROUP NAME   (NAME: DOMAIN\\name or a SID too)\n");
  return 2;
}

int Fail(const core::Error& err) {
  std::fprintf(stderr, "winsim user: %s\n", err.text().c_str());
  return 1;
}

bool ParseUid(const std::string& s, uid_t* out) {
  if (s.empty() || s.find_first_not_of("0123456789") != std::string::npos || s.size() > 9) {
    return false;
  }
  *out = static_cast<uid_t>(std::stoul(s));
  return true;
}

// One line of standard input, without its line end.
std::string ReadSecretLine() {
  std::string line;
  std::getline(std::cin, line);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

// A member for a group: a local user, or an account of the domain ("CORP\\bob",
// "bob@corp.example" or a bare name no local user holds).
core::Result<std::string> MemberSid(const std::string& name) {
  // A SID as it is written ("S-1-5-4", INTERACTIVE), for the well-known groups.
  if (name.rfind("S-1-", 0) == 0) return name;
  auto user = accounts::FindUser(name);
  if (user.ok()) return user->sid;
  auto domain = accounts::FindDomainAccount(name);
  if (domain.ok()) return domain->sid;
  return user.error();
}

// "DOMAIN\\name" or "name@fqdn" of the joined domain.
bool IsDomainName(const std::string& name) {
  return name.find_first_of("\\@") != std::string::npos &&
         accounts::FindDomainAccount(name).ok();
}

// `winsim user set NAME FLAG...`: what keeps the account from logging on.
int SetCommand(const Args& args) {
  uint32_t restrictions = 0;
  bool disable = false;
  for (size_t i = 2; i < args.size(); ++i) {
    if (args[i] == "--must-change") {
      restrictions |= accounts::kMustChangePassword;
    } else if (args[i] == "--password-expired") {
      restrictions |= accounts::kPasswordExpired;
    } else if (args[i] == "--disable") {
      disable = true;
    } else {
      return Usage();
    }
  }
  std::string sid;
  if (IsDomainName(args[1])) {
    sid = accounts::FindDomainAccount(args[1])->sid;
    if (disable) restrictions |= accounts::kAccountDisabled;
  } else {
    auto user = accounts::FindUser(args[1]);
    if (!user.ok()) return Fail(user.error());
    sid = user->sid;
    if (disable) {
      auto st = accounts::SetUserFlags(user->name, user->flags | accounts::kUfAccountDisable);
      if (!st.ok()) return Fail(st.error());
    }
  }
  auto previous = accounts::LogonRestrictions(sid);
  if (!previous.ok()) return Fail(previous.error());
  auto st = accounts::SetLogonRestrictions(sid, *previous | restrictions);
  if (!st.ok()) return Fail(st.error());
  return 0;
}

int GroupCommand(const Args& args) {
  if (args.size() == 2 && args[1] == "list") {
    auto groups = accounts::ListGroups();
    if (!groups.ok()) return Fail(groups.error());
    for (const auto& g : *groups) std::printf("%s\n", g.name.c_str());
    return 0;
  }
  if (args.size() == 4 && args[1] == "add" && args[3] == "--domain") {
    auto g = accounts::CreateDomainGroup(args[2]);
    if (!g.ok()) return Fail(g.error());
    std::printf("%s %s\n", g->name.c_str(), g->sid.c_str());
    return 0;
  }
  if (args.size() >= 3 && args[1] == "add") {
    std::string comment;
    if (args.size() == 5 && args[3] == "--comment") {
      comment = args[4];
    } else if (args.size() != 3) {
      return Usage();
    }
    auto g = accounts::CreateGroup(args[2], comment);
    if (!g.ok()) return Fail(g.error());
    std::printf("%s %s\n", g->name.c_str(), g->sid.c_str());
    return 0;
  }
  if (args.size() == 3 && args[1] == "members") {
    auto members = accounts::GroupMembers(args[2]);
    if (!members.ok()) return Fail(members.error());
    auto domain = accounts::Domain();
    for (const auto& sid : *members) {
      auto account = accounts::LookupSid(sid);
      auto in_domain = accounts::FindDomainAccountBySid(sid);
      if (account.ok()) {
        std::printf("%s\n", account->name.c_str());
      } else if (in_domain.ok() && domain.ok() && *domain) {
        std::printf("%s\\%s\n", (*domain)->netbios.c_str(), in_domain->name.c_str());
      } else {
        std::printf("%s\n", sid.c_str());
      }
    }
    return 0;
  }
  if (args.size() == 4 && (args[1] == "join" || args[1] == "leave")) {
    auto member = MemberSid(args[3]);
    if (!member.ok()) return Fail(member.error());
    core::Status st = core::Ok();
    if (accounts::FindGroup(args[2]).ok() || args[1] == "leave") {
      st = args[1] == "join" ? accounts::AddMember(args[2], *member)
                             : accounts::RemoveMember(args[2], *member);
    } else {
      st = accounts::AddDomainMember(args[2], *member);
    }
    if (!st.ok()) return Fail(st.error());
    return 0;
  }
  return Usage();
}

}  // namespace

int UserCommand(const Args& args) {
  if (args.empty()) return Usage();
  const std::string& verb = args[0];
  if (verb == "list" && args.size() == 1) {
    auto users = accounts::ListUsers();
    if (!users.ok()) return Fail(users.error());
    for (const auto& u : *users) std::printf("%s\n", u.name.c_str());
    return 0;
  }
  if (verb == "show" && args.size() == 2) {
    auto u = accounts::FindUser(args[1]);
    if (!u.ok()) return Fail(u.error());
    std::printf(
        "User name                    %s\nFull Name                    %s\n"
        "Comment                      %s\nSID                          %s\n"
        "Account active               %s\nPassword expires             %s\n"
        "User may change password     %s\nBound uid                    %s\n"
        "Local Group Memberships     ",
        u->name.c_str(), u->full_name.c_str(), u->comment.c_str(), u->sid.c_str(),
        (u->flags & accounts::kUfAccountDisable) ? "No" : "Yes",
        // The stand-in keeps no password ages: without the flag, the policy decides.
        (u->flags & accounts::kUfDontExpirePasswd) ? "Never" : "By the password policy",
        (u->flags & accounts::kUfPasswdCantChange) ? "No" : "Yes",
        u->uid ? std::to_string(*u->uid).c_str() : "none");
    auto groups = accounts::GroupsOfMember(u->sid);
    if (groups.ok()) {
      for (const auto& g : *groups) std::printf(" *%s", g.name.c_str());
    }
    std::printf("\n");
    return 0;
  }
  if (verb == "group") return GroupCommand(args);
  if (verb == "passwd" && args.size() == 2) {
    // Never on the command line, where every account could read it.
    std::string password = ReadSecretLine();
    auto st = IsDomainName(args[1]) ? accounts::SetDomainPassword(args[1], password)
                                    : accounts::SetPassword(args[1], password);
    std::fill(password.begin(), password.end(), '\0');
    if (!st.ok()) return Fail(st.error());
    return 0;
  }
  if (verb == "check" && args.size() == 2) {
    std::string password = ReadSecretLine();
    auto same = IsDomainName(args[1]) ? accounts::CheckDomainPassword(args[1], password)
                                      : accounts::CheckPassword(args[1], password);
    std::fill(password.begin(), password.end(), '\0');
    if (!same.ok()) return Fail(same.error());
    if (!*same) {
      std::fprintf(stderr, "winsim user: the password is not the account's\n");
      return 1;
    }
    return 0;
  }
  if (verb == "set" && args.size() >= 3) return SetCommand(args);
  if (verb == "bind" && args.size() == 3) {
    uid_t uid = 0;
    if (!ParseUid(args[2], &uid)) return Usage();
    auto st = accounts::BindUid(args[1], uid);
    if (!st.ok()) return Fail(st.error());
    return 0;
  }
  if (verb == "add" && args.size() >= 3 && args[2] == "--domain") {
    std::optional<uint32_t> rid;
    if (args.size() == 5 && args[3] == "--rid") {
      uid_t v = 0;
      if (!ParseUid(args[4], &v)) return Usage();
      rid = v;
    } else if (args.size() != 3) {
      return Usage();
    }
    auto user = accounts::CreateDomainUser(args[1], rid);
    if (!user.ok()) return Fail(user.error());
    std::printf("%s %s\n", user->name.c_str(), user->sid.c_str());
    return 0;
  }
  if (verb == "add" && args.size() >= 2) {
    std::optional<uid_t> uid;
    bool password = false, admin = false;
    for (size_t i = 2; i < args.size(); ++i) {
      uid_t v = 0;
      if (args[i] == "--uid" && i + 1 < args.size() && ParseUid(args[i + 1], &v)) {
        uid = v;
        ++i;
      } else if (args[i] == "--password-stdin") {
        password = true;
      } else if (args[i] == "--admin") {
        admin = true;
      } else {
        return Usage();
      }
    }
    accounts::NewUser nu;
    nu.name = args[1];
    auto user = accounts::CreateUser(nu);
    if (!user.ok()) return Fail(user.error());
    auto st = accounts::AddMember("Users", user->sid);
    if (st.ok() && admin) st = accounts::AddMember("Administrators", user->sid);
    if (st.ok() && uid) st = accounts::BindUid(user->name, *uid);
    if (st.ok() && password) {
      // The password comes on standard input, never on the command line.
      std::string line;
      std::getline(std::cin, line);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      st = accounts::SetPassword(user->name, line);
      std::fill(line.begin(), line.end(), '\0');
    }
    if (!st.ok()) return Fail(st.error());
    std::printf("%s %s\n", user->name.c_str(), user->sid.c_str());
    return 0;
  }
  return Usage();
}

}  // namespace winsim::tool
