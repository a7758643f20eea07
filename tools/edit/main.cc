#include <string>
#include <vector>

#include "cli/cli.h"
#include "tools/edit/skarrow.h"

int main(int argc, char** argv) {
  cli::Exit(edit::run(std::vector<std::string>(argv, argv + argc)));
}
