// The command-line entry: parses the arguments, runs one subcommand and
// returns the process exit status (0 success, 1 failure, 2 usage).
#pragma once

namespace vorda {

int run_cli(int argc, char** argv);

}  // namespace vorda
