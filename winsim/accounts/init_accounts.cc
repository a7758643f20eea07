// The account step of making a machine.
#include "winsim/accounts/accounts.h"
#include "winsim/init/init.h"

namespace winsim {

core::Status InitAccounts(const InitOptions& options) {
  accounts::MachineFacts facts;
  facts.computer_name = options.computer;
  facts.domain_netbios = options.domain_netbios;
  facts.domain_fqdn = options.domain_fqdn;
  return accounts::CreateDatabase(facts);
}

}  // namespace winsim
