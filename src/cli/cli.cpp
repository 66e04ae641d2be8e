#include "cli/cli.h"

#include <cstdio>

#include "cli/commands.h"
#include "console.h"

namespace vorda {

int run_cli(int, char**) {
  std::fputs("vorda-rc: command line not wired yet\n", stderr);
  return 2;
}

}  // namespace vorda
