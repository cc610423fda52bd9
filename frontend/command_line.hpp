#pragma once
// The command line: an optional file to launch, "--selftest", "--help" and "--version", in the manner of the
// platform's programs: "--" ends the options, and an option the program does not know is refused, never taken
// for a file.

#include <string>

namespace frontend {

inline constexpr int kUsageExitCode = 2;

struct CommandLine {
    std::string launch_path;  // the first argument that is not an option; empty when none
    bool selftest = false;
    bool help = false;
    bool version = false;
    std::string unknown_option;  // the first option the program does not know; empty when none
};

CommandLine parse_command_line(int argc, const char* const* argv);

// The path made absolute against the current folder, so that it names the same file in another process; empty
// stays empty.
std::string absolute_path(const std::string& path);

// What "--help" prints.
const char* usage_text();
// What "--version" prints: the program's name and version, and a newline.
std::string version_line();
// The one line for an unknown option, naming it and pointing at "--help".
std::string unknown_option_line(const std::string& option);

}  // namespace frontend
