/*
 * Turns the program's arguments into a CommandLine record and builds the texts that answer them.
 * Parsing itself prints nothing and never fails: an unknown option is only recorded, and the
 * caller decides what to do with it.
 */
#include "frontend/command_line.hpp"

#include <cstring>
#include <filesystem>

namespace frontend {
namespace {

bool is_option(const char* argument) {
    // A lone "-" is a file name, as it is for other programs.
    return argument[0] == '-' && argument[1] != '\0';
}

void take_option(const char* option, CommandLine& line) {
    if (std::strcmp(option, "--selftest") == 0) {
        line.selftest = true;
    } else if (std::strcmp(option, "--help") == 0 || std::strcmp(option, "-h") == 0) {
        line.help = true;
    } else if (std::strcmp(option, "--version") == 0) {
        // Only the first unknown option is kept, as the one to report.
        line.version = true;
    } else if (line.unknown_option.empty()) {
        line.unknown_option = option;
    }
}

}  // namespace

CommandLine parse_command_line(int argc, const char* const* argv) {
    CommandLine line;
    bool options_end = false;
    bool path_taken = false;
    for (int i = 1; i < argc; ++i) {
        const char* argument = argv[i];
        // Only the first "--" is a marker; a second one is taken as a file name.
        if (!options_end && std::strcmp(argument, "--") == 0) {
            options_end = true;
            continue;
        }
        if (!options_end && is_option(argument)) {
            take_option(argument, line);
            continue;
        }
        // The first file wins and later ones are dropped, yet options after it still count. The
        // flag, not an empty launch_path, marks it as taken, since an argument may itself be
        // empty.
        if (path_taken) continue;
        line.launch_path = argument;
        path_taken = true;
    }
    return line;
}

// Resolves against the current folder without needing the file to exist: "../b.m3u" in /home/a
// gives "/home/b.m3u". Empty stays empty, so that "no file" is not turned into a path, and on an
// error the path comes back unchanged.
std::string absolute_path(const std::string& path) {
    if (path.empty()) return path;
    std::error_code error;
    std::filesystem::path absolute = std::filesystem::absolute(path, error);
    return error ? path : absolute.lexically_normal().string();
}

const char* usage_text() {
    return "Usage: tavro [--selftest] [--] [FILE]\n"
           "The X68000 emulator. FILE, a disk image or an .m3u playlist of images, is launched in the machine;\n"
           "with Tavro already running it is handed to that window.\n"
           "\n"
           "  --selftest  run the machine for 600 frames without the user and report the result\n"
           "  --help      print this text and end\n"
           "  --version   print the version and end\n"
           "  --          take what follows as a file, even when it begins with \"-\"\n";
}

std::string version_line() {
    return std::string("Tavro ") + TAVRO_VERSION + "\n";
}

std::string unknown_option_line(const std::string& option) {
    return "tavro: unknown option '" + option + "' (tavro --help lists the options)\n";
}

}  // namespace frontend
