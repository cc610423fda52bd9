#pragma once
// The command line: an optional file to launch and "--selftest".

#include <string>

namespace frontend {

struct CommandLine {
    std::string launch_path;  // the first argument that does not begin with "--"; empty when none
    bool selftest = false;
};

CommandLine parse_command_line(int argc, const char* const* argv);

}  // namespace frontend
