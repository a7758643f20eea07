#include <string>
#include <vector>

#include "tools/unenroll/maskelby.h"

int main(int argc, char** argv) { unenroll::Main(std::vector<std::string>(argv, argv + argc)); }
