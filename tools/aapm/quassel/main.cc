#include <string>
#include <vector>

#include "cli/cli.h"
#include "tools/aapm/quassel/quassel.h"

int main(int argc, char** argv) {
  cli::Exit(quassel::run(std::vector<std::string>(argv, argv + argc)));
}
