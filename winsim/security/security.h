// What the other facilities of the stand-in need of its security layer: the caller's token,
// its identity and rights, and access checks against security descriptors written in SDDL.
// (The Windows token and SID calls themselves are declared in winsim/security/api.h.)
#pragma once

#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "winsim/core/wintypes.h"
#include "winsim/process/process.h"

namespace winsim {

inline constexpr char kSidSystem[] = "S-1-5-18";
inline constexpr char kSidLocalService[] = "S-1-5-19";
inline constexpr char kSidNetworkService[] = "S-1-5-20";
inline constexpr char kSidEveryone[] = "S-1-1-0";
inline constexpr char kSidAuthenticatedUsers[] = "S-1-5-11";
inline constexpr char kSidInteractive[] = "S-1-5-4";
inline constexpr char kSidAdministrators[] = "S-1-5-32-544";
inline constexpr char kSidUsers[] = "S-1-5-32-545";
inline constexpr char kSidGuests[] = "S-1-5-32-546";
inline constexpr char kSidRemoteDesktopUsers[] = "S-1-5-32-555";

class Token;                // defined in winsim/security/token.h
struct SecurityDescriptor;  // defined in winsim/security/descriptor.h

// The calling thread's effective token: its impersonation token, else the process token.
std::shared_ptr<const Token> CallerToken();
// The impersonation token of a pipe's peer, from the credentials the kernel recorded for its
// socket (SO_PEERCRED and SO_PEERGROUPS), never from what /proc shows of it later.
std::shared_ptr<const Token> TokenForCredentials(uid_t uid, gid_t gid,
                                                 const std::vector<gid_t>& groups);

// The other end of a connected Unix socket as the kernel recorded it: the pid and account of
// the process when it connected (or, for a listening peer, when it began to listen), with its
// supplementary groups (SO_PEERCRED, SO_PEERGROUPS). None when the kernel gives none.
struct SocketPeer {
  pid_t pid = 0;
  ProcessCredentials credentials;
};
std::optional<SocketPeer> SocketPeerOf(int fd);

// The primary token of another process of this machine, from the account its process object
// stands for (winsim/process/process.h).
std::shared_ptr<const Token> TokenOfProcess(const ProcessCredentials& credentials);

// The process's own token: one object per process, built at first use from the effective
// credentials (rebuilt when they change, as in a forked child that dropped to another uid).
std::shared_ptr<const Token> ProcessToken();
// The calling thread's impersonation token, or null.
std::shared_ptr<const Token> ThreadImpersonationToken();
// The calling thread acts as `token` until reverted (a named pipe's server impersonating its
// client). A null token reverts.
void SetThreadImpersonation(std::shared_ptr<const Token> token);
void RevertThreadImpersonation();

// A handle to `token` with `access` (TOKEN_* or generic rights), as a logon hands it out.
HANDLE OpenTokenHandle(std::shared_ptr<const Token> token, DWORD access);

std::string TokenUserSid(const Token& token);
// Administrators present and enabled (a deny-only Administrators group does not count).
bool TokenIsAdministrator(const Token& token);
bool TokenHasPrivilegeEnabled(const Token& token, std::string_view privilege_name);
bool TokenIsSystem(const Token& token);
uid_t TokenUid(const Token& token);

struct GenericMappingTable {
  ACCESS_MASK read, write, execute, all;
};

// Whether `token` is granted every right of `desired` (generic rights mapped through
// `mapping`, MAXIMUM_ALLOWED giving all that the DACL grants) by the SDDL descriptor `sddl`.
// `granted`, when given, receives the rights granted. A descriptor that does not parse grants
// nothing.
bool AccessCheckSddl(const Token& token, std::string_view sddl, ACCESS_MASK desired,
                     const GenericMappingTable& mapping, ACCESS_MASK* granted = nullptr);

// As AccessCheckSddl, on a parsed descriptor.
bool AccessCheckDescriptor(const Token& token, const SecurityDescriptor& sd, ACCESS_MASK desired,
                           const GenericMappingTable& mapping, ACCESS_MASK* granted = nullptr);

// The Linux uid that acts as `sid` on this machine (0 for the local system account, the bound
// uid of an account, the uid of a SID derived from one), if any.
std::optional<uid_t> UidForSid(std::string_view sid);

// The Linux owner and mode that a file standing for an object with the descriptor `sddl`
// gets, so that the kernel refuses what the descriptor refuses (socket files, key files).
struct FileProtection {
  uid_t owner = 0;
  gid_t group = 0;
  mode_t mode = 0600;
};
FileProtection FileProtectionForSddl(std::string_view sddl);
// As FileProtectionForSddl for a file that whoever the descriptor grants any right must read
// and write (the shared memory of a named object): read and write for them, nothing for others.
FileProtection ObjectFileProtection(std::string_view sddl);

}  // namespace winsim
