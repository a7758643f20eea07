// What the pipes need of the security layer: a pipe's descriptor as SDDL, the socket file's
// protection, the access check of a client at accept, and impersonation of a client.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "winsim/core/wintypes.h"
#include "winsim/security/security.h"

namespace winsim {

// The other end of a pipe connection as the kernel recorded it for the socket: the client's
// credentials when it connected, the server's when it began to listen. Never read again from
// /proc, where an exec (of a set-user-id program, say) would show another account.
struct PeerCredentials {
  pid_t pid = 0;
  uid_t uid = 0;
  gid_t gid = 0;
  std::vector<gid_t> groups;  // supplementary
};

// SO_PEERCRED and SO_PEERGROUPS of a connected Unix socket; false when the kernel gives none.
bool ReadPeerCredentials(int fd, PeerCredentials& out);

// The descriptor that `attributes` carries, as SDDL; with none, the default descriptor of a
// pipe. Empty when the descriptor is not one the stand-in made.
std::optional<std::string> PipeDescriptorSddl(const SECURITY_ATTRIBUTES* attributes);

// Whether the peer's token is granted `desired` (generic pipe rights) by the descriptor.
bool PeerMayOpenPipe(const PeerCredentials& peer, const std::string& sddl, DWORD desired);

// Makes the calling thread act as the peer, at the impersonation level of `sqos_flags`
// (the client's CreateFileW flags). Gives a Windows error code, 0 on success.
DWORD ImpersonatePeer(const PeerCredentials& peer, DWORD sqos_flags);

}  // namespace winsim
