#include "winsim/pipes/peer.h"

#include "winsim/pipes/api.h"
#include "winsim/security/descriptor.h"
#include "winsim/security/token.h"

namespace winsim {
namespace {

// A pipe's specific rights are those of a file; generic read and write map onto them.
const GenericMappingTable kPipeMapping{0x120089, 0x120116, 0x1200A0, 0x1F01FF};

// What Windows gives a pipe created without a descriptor: the system, administrators and the
// creator in full, everyone else read only.
constexpr char kDefaultPipeSddl[] = "D:(A;;GA;;;SY)(A;;GA;;;BA)(A;;GR;;;WD)";

}  // namespace

bool ReadPeerCredentials(int fd, PeerCredentials& out) {
  auto peer = SocketPeerOf(fd);
  if (!peer) return false;
  out = PeerCredentials{peer->pid, peer->credentials.uid, peer->credentials.gid,
                        std::move(peer->credentials.groups)};
  return true;
}

std::optional<std::string> PipeDescriptorSddl(const SECURITY_ATTRIBUTES* attributes) {
  if (attributes == nullptr || attributes->lpSecurityDescriptor == nullptr) {
    return std::string(kDefaultPipeSddl);
  }
  auto sddl = SddlFromSecurityDescriptor(attributes->lpSecurityDescriptor);
  if (!sddl.ok()) return std::nullopt;
  return *sddl;
}

bool PeerMayOpenPipe(const PeerCredentials& peer, const std::string& sddl, DWORD desired) {
  auto token = TokenForCredentials(peer.uid, peer.gid, peer.groups);
  if (!token) return false;
  // A pipe is opened for reading or writing or both; anything else asked for is not checked
  // by Windows' pipe open either.
  desired &= (GENERIC_READ | GENERIC_WRITE);
  if (desired == 0) desired = GENERIC_READ;
  return AccessCheckSddl(*token, sddl, desired, kPipeMapping);
}

DWORD ImpersonatePeer(const PeerCredentials& peer, DWORD sqos_flags) {
  auto token = TokenForCredentials(peer.uid, peer.gid, peer.groups);
  if (!token) return ERROR_CANNOT_IMPERSONATE;
  // Without an explicit quality of service the client is impersonated at impersonation level.
  DWORD level = kSecurityImpersonation;
  if ((sqos_flags & SECURITY_SQOS_PRESENT) != 0) level = (sqos_flags >> 16) & 3;
  SetThreadImpersonation(token->Duplicate(kTokenImpersonation, level));
  return ERROR_SUCCESS;
}

}  // namespace winsim
