// cloudsim FIXTURE.json: serves the tenant of the fixture on loopback until stopped.
#include <unistd.h>

#include <csignal>
#include <cstdio>

#include "cloudsim/fixture_file.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: cloudsim FIXTURE.json\n");
    return 2;
  }
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  auto tenant = cloudsim::StartTenantFromFixture(argv[1]);
  if (!tenant.ok()) {
    std::fprintf(stderr, "cloudsim: %s\n", tenant.error().text().c_str());
    return 1;
  }
  std::printf("%s\n", tenant->server->BaseUrl().c_str());
  std::fflush(stdout);
  int sig = 0;
  sigwait(&set, &sig);
  tenant->server->Stop();
  return 0;
}
