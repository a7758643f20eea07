#include <string>
#include <vector>

#include "cli/cli.h"
#include "tools/info/tivvet.h"

int main(int argc, char** argv) {
  cli::Exit(info::run(std::vector<std::string>(argv, argv + argc)));
}
