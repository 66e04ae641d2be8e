#include <csignal>

#include "cli/cli.h"

int main(int argc, char** argv) {
  // A client that disconnects mid-response must make the write fail, not end
  // the process; child processes get the default back (see process.cpp).
  std::signal(SIGPIPE, SIG_IGN);
  return vorda::run_cli(argc, argv);
}
