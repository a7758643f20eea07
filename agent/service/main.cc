#include "agent/service/program.h"

int main(int argc, char** argv) { agent::service::Main(argc, argv); }
