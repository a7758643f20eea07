// The machine's account database: local users, local groups and their direct members, the
// machine SID and the elevation group id. Two SQLite files in <root>/accounts: accounts.db,
// readable by every account (names, SIDs, flags, bound uids), and secrets.db, root's only
// (0600), with each user's salted slow password hash. Names are compared without regard to
// case and kept as written; users and groups share one name space.
//
// Failures carry the Windows or NERR_ code a Net* call would return for them.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace winsim::accounts {

// Account flags as Windows keeps them (UF_*).
inline constexpr uint32_t kUfScript = 0x1;
inline constexpr uint32_t kUfAccountDisable = 0x2;
inline constexpr uint32_t kUfPasswdCantChange = 0x40;
inline constexpr uint32_t kUfNormalAccount = 0x200;
inline constexpr uint32_t kUfDontExpirePasswd = 0x10000;

inline constexpr uint32_t kRidAdministrator = 500;
inline constexpr uint32_t kRidGuest = 501;
// RIDs of the accounts created later start here, as on Windows.
inline constexpr uint32_t kFirstUserRid = 1000;

struct User {
  std::string name;
  uint32_t rid = 0;
  std::string sid;  // machine SID and RID
  uint32_t flags = kUfScript | kUfNormalAccount;
  std::string full_name;
  std::string comment;
  std::optional<uid_t> uid;  // the Linux uid bound to the account
};

struct Group {
  std::string name;
  std::string sid;
  std::string comment;
};

enum class AccountKind { kUser, kGroup };
struct Account {
  AccountKind kind;
  std::string name;
  std::string sid;
};

struct MachineFacts {
  std::string computer_name = "WINSIM-PC";
  std::optional<std::string> domain_netbios;  // a domain member's domain, else a workgroup
  std::optional<std::string> domain_fqdn;
};
// Makes the database of a new machine: the machine SID (random), the elevation gid (a gid no
// Linux account of this host uses), the built-in accounts and groups. Fails when the machine
// already has one.
core::Status CreateDatabase(const MachineFacts& facts);

core::Result<std::string> MachineSid();    // "S-1-5-21-a-b-c"
core::Result<gid_t> ElevationGid();        // the gid that marks an elevated process
core::Result<std::string> ComputerName();  // as recorded at init
// The NetBIOS name of the machine's domain, or "WORKGROUP".
core::Result<std::string> DomainOrWorkgroup();
// The NetBIOS name of the domain the machine has joined; none for a workgroup machine.
core::Result<std::optional<std::string>> JoinedDomain();

struct NewUser {
  std::string name;
  std::string full_name;
  std::string comment;
  uint32_t flags = kUfScript | kUfNormalAccount | kUfDontExpirePasswd;
  std::optional<uint32_t> rid;  // the next free one from 1000 when absent
};
core::Result<User> CreateUser(const NewUser& user);
core::Status DeleteUser(std::string_view name);
core::Result<User> FindUser(std::string_view name);
core::Result<User> FindUserBySid(std::string_view sid);
core::Result<User> FindUserByUid(uid_t uid);
core::Result<std::vector<User>> ListUsers();
core::Status SetUserFlags(std::string_view name, uint32_t flags);
core::Status SetUserFullName(std::string_view name, std::string_view full_name);
core::Status SetUserComment(std::string_view name, std::string_view comment);
// Binds `uid` (not 0: uid 0 is the local system account) to the account; a uid is bound to
// at most one account. nullopt unbinds.
core::Status BindUid(std::string_view name, std::optional<uid_t> uid);

// Root only: the hash store is readable by root alone.
core::Status SetPassword(std::string_view name, std::string_view password);
// False for a wrong password and for an account without one.
core::Result<bool> CheckPassword(std::string_view name, std::string_view password);

core::Result<Group> CreateGroup(std::string_view name, std::string_view comment);
core::Status DeleteGroup(std::string_view name);
core::Result<Group> FindGroup(std::string_view name);
core::Result<Group> FindGroupBySid(std::string_view sid);
core::Result<std::vector<Group>> ListGroups();
core::Status SetGroupComment(std::string_view name, std::string_view comment);

// Direct memberships; members are SIDs (a user of this machine or any other SID).
core::Status AddMember(std::string_view group_name, std::string_view member_sid);
core::Status RemoveMember(std::string_view group_name, std::string_view member_sid);
core::Result<std::vector<std::string>> GroupMembers(std::string_view group_name);
// The groups `member_sid` is a direct member of, in the order it joined them.
core::Result<std::vector<Group>> GroupsOfMember(std::string_view member_sid);

// A user or group of this machine by name or SID.
core::Result<Account> LookupName(std::string_view name);
core::Result<Account> LookupSid(std::string_view sid);

// The joined domain's accounts, as its domain controller would answer for them: a domain SID
// (random at init), its Administrator (RID 500), "Domain Admins" (512, holding the
// Administrator) and "Domain Users" (513, holding every domain user), and what tests add.
// The machine's Administrators and Users hold "Domain Admins" and "Domain Users", as a
// joined computer's do.
struct DomainFacts {
  std::string netbios;
  std::string fqdn;
  std::string sid;  // "S-1-5-21-x-y-z"
};
inline constexpr uint32_t kRidDomainAdmins = 512;
inline constexpr uint32_t kRidDomainUsers = 513;
// None for a workgroup machine.
core::Result<std::optional<DomainFacts>> Domain();
// A user (in "Domain Users") or a group of the domain; the RID the next free one from 1000
// unless given. Fails on a workgroup machine.
core::Result<Account> CreateDomainUser(std::string_view name, std::optional<uint32_t> rid = {});
core::Result<Account> CreateDomainGroup(std::string_view name);
// "name", "NETBIOS\name" or "name@fqdn" of the joined domain.
core::Result<Account> FindDomainAccount(std::string_view name);
core::Result<Account> FindDomainAccountBySid(std::string_view sid);
// Adds `member_sid` to a group of the domain.
core::Status AddDomainMember(std::string_view group_name, std::string_view member_sid);
// The domain groups that hold `member_sid`.
core::Result<std::vector<Account>> DomainGroupsOfMember(std::string_view member_sid);

// What keeps an account from logging on although its password is right, by SID (a local or a
// directory account). A local account's disabled state is also its UF_ACCOUNTDISABLE flag.
inline constexpr uint32_t kMustChangePassword = 0x1;  // "User must change password at next logon"
inline constexpr uint32_t kPasswordExpired = 0x2;     // older than the password policy allows
inline constexpr uint32_t kAccountDisabled = 0x4;
core::Status SetLogonRestrictions(std::string_view sid, uint32_t restrictions);
core::Result<uint32_t> LogonRestrictions(std::string_view sid);

// Passwords of the domain's users ("name", "NETBIOS\name" or "name@fqdn"), kept as the local
// ones are. Root only.
core::Status SetDomainPassword(std::string_view name, std::string_view password);
core::Result<bool> CheckDomainPassword(std::string_view name, std::string_view password);

// Names compare by this key: Unicode simple case folding, code point by code point.
std::string NameKey(std::string_view name);

}  // namespace winsim::accounts
