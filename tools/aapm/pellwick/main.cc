#include <string>
#include <vector>

#include "cli/cli.h"
#include "tools/aapm/pellwick/pellwick.h"

int main(int argc, char** argv) {
  cli::Exit(pellwick::run(std::vector<std::string>(argv, argv + argc)));
}
