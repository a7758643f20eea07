// climfa_console SERVICE_URL USER [POLL_MS]: the console multi-factor driver as a tool runs it,
// for tests on a terminal or a pipe: the console's own answerer, polling every POLL_MS
// milliseconds (default: the console's second). "Authenticated" on standard output at the end;
// a failure's text on standard error and exit 6.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "cli/cli.h"
#include "rest/cloudclient.h"
#include "tools/enroll/climfa/climfa.h"

namespace {

class Console : public climfa::StdAuthAnswerer {
 public:
  explicit Console(std::chrono::milliseconds poll) : poll_(poll) {}
  climfa::PollTiming PollSettings() override {
    climfa::PollTiming t = StdAuthAnswerer::PollSettings();
    if (poll_.count() > 0) t.interval = poll_;
    return t;
  }

 private:
  std::chrono::milliseconds poll_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4) {
    std::fprintf(stderr, "usage: climfa_console SERVICE_URL USER [POLL_MS]\n");
    return 2;
  }
  auto config = std::make_shared<rest::CloudClientConfig>();
  config->Service = argv[1];
  config->SrcHeader = "climfa_console";
  auto client = rest::GetAnonymousCloudClient(config);
  if (!client.ok()) cli::Exit(std::optional<core::Error>(client.error()));
  Console console(std::chrono::milliseconds(argc == 4 ? std::atoi(argv[3]) : 0));
  climfa::CliMfa driver;
  auto session = driver.DoCliMfa(argv[2], *client, console);
  if (!session.ok()) {
    std::fprintf(stderr, "Error: %s\n", session.error().text().c_str());
    cli::Exit(std::optional<core::Error>(session.error()));
  }
  std::printf("Authenticated\n");
  cli::Exit(std::nullopt);
}
