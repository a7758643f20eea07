#include <string>
#include <vector>

#include "cli/cli.h"
#include "tools/aapm/fennolt/fennolt.h"

int main(int argc, char** argv) {
  cli::Exit(fennolt::run(std::vector<std::string>(argv, argv + argc)));
}
