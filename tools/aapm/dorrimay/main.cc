#include <string>
#include <vector>

#include "cli/cli.h"
#include "tools/aapm/dorrimay/dorrimay.h"

int main(int argc, char** argv) {
  cli::Exit(dorrimay::run(std::vector<std::string>(argv, argv + argc)));
}
