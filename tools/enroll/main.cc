#include <string>
#include <vector>

#include "cli/cli.h"
#include "tools/enroll/wirrend.h"

int main(int argc, char** argv) {
  cli::Exit(enroll::run(std::vector<std::string>(argv, argv + argc)));
}
