// Client bytes into the real logon handler, offline, on one machine seeded with a local
// administrator, a domain, and offline password and OTP settings. Whatever the client sends,
// the service's output must read as whole replies of the reply grammar, and the connection
// must end closed.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "agent/logon/logon_handler.h"
#include "agent/logon/testing/logon_fixture.h"
#include "agent/logonpipe/testing/memory_stream.h"
#include "agent/logonpipe/testing/replies.h"
#include "platform/cache/cache.h"
#include "platform/osapi/osapi.h"
#include "winsim/accounts/accounts.h"
#include "winsim/testing/temp_machine.h"

namespace {

// Made once: every input runs on the same machine.
struct Seeded {
  Seeded() : machine(Options()) {
    cache::Initialize();
    (void)osapi::UserAdd("admin", "", "Admin-Pw-1!");
    (void)osapi::AddGroupMembership("admin", "Administrators");
    (void)winsim::accounts::CreateDomainUser("bob");
    agent::testing::SetOfflinePassword("alice", "alice-offline-pw");
    agent::testing::SetProtected("offline-otp-alice",
                                 "otpauth://totp/OTP:alice?secret=JBSWY3DPEHPK3PXP");
    agent::testing::SetProtected("offline-otp-admin",
                                 "otpauth://totp/OTP:admin?secret=JBSWY3DPEHPK3PXP");
    agent::testing::SetProtected("offline-otp-carol", "otpauth://totp/OTP:carol?secret=%zz");
  }
  static winsim::InitOptions Options() {
    winsim::InitOptions o;
    o.domain_netbios = "CORP";
    o.domain_fqdn = "corp.example";
    return o;
  }
  winsim::testing::TempMachine machine;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // An object, not a pointer: its machine's folder goes when the process ends.
  static Seeded seeded;
  if (size == 0) return 0;
  // The first byte chooses how the bytes are cut into reads, so fields cross buffer refills.
  size_t chunk = data[0] % 8 == 0 ? 4096 : data[0] % 8;
  std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);
  auto stream = std::make_unique<agent::testing::MemoryStream>(std::move(input), chunk);
  auto* memory = stream.get();
  {
    auto base = std::make_unique<agent::logonHandlerBase>(std::move(stream),
                                                          agent::testing::LogonFixture::Offline(),
                                                          [] { return std::chrono::seconds(30); });
    agent::connectionHandlerWindows handler(std::move(base));
    handler.handleConnection();
    auto replies = agent::testing::ParseReplies(memory->output());
    if (!replies.ok()) {
      std::fprintf(stderr, "output does not parse: %s\n", replies.error().text().c_str());
      std::abort();
    }
    if (!memory->closed()) std::abort();
  }
  return 0;
}
