#pragma once
// The command dispatcher: reads the first command-line argument, runs one
// command to its end and returns the exit status, which is always 0 or 1.

#include <string>
#include <vector>

namespace cli {

// The usage text printed by `orvel --help`, after the version line and an
// empty line.
extern const char* const kUsage;

// Runs the command named by args[0] (the arguments after the program name).
int main(const std::vector<std::string>& args);

}  // namespace cli
