#include "frontend/command_line.hpp"

#include <cstring>

namespace frontend {

CommandLine parse_command_line(int argc, const char* const* argv) {
    CommandLine line;
    bool path_taken = false;
    for (int i = 1; i < argc; ++i) {
        const char* argument = argv[i];
        if (std::strcmp(argument, "--selftest") == 0) line.selftest = true;
        if (std::strncmp(argument, "--", 2) == 0 || path_taken) continue;
        line.launch_path = argument;
        path_taken = true;
    }
    return line;
}

}  // namespace frontend
