/*
 * Checks how the program's arguments are split into options and one file to launch, and how a path
 * is made absolute. A table of argument lists goes through parse_command_line, each row with the
 * result expected from it, and absolute_path is compared with the folder the test process runs in.
 */
#include "frontend/command_line.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace frontend {
namespace {

struct Case {
    std::vector<const char*> arguments;  // after the program's name
    std::string launch_path;
    bool selftest;
    bool help;
    std::string unknown_option;
};

TEST(CommandLine, OptionsFilesAndTheEndOfOptions) {
    const Case cases[] = {
        {{}, "", false, false, ""},
        {{"a.d88", "b.d88"}, "a.d88", false, false, ""},
        {{"--selftest", "a.d88"}, "a.d88", true, false, ""},
        {{"-h"}, "", false, true, ""},
        {{"a.d88", "--help"}, "a.d88", false, true, ""},
        // The first unknown option is the one named; files around it are still read.
        {{"--foo", "a.d88", "--bar"}, "a.d88", false, false, "--foo"},
        {{"-selftest"}, "", false, false, "-selftest"},
        // After "--" every argument is a file, "--" itself included.
        {{"--", "-h", "x"}, "-h", false, false, ""},
        {{"--", "--"}, "--", false, false, ""},
        {{"--selftest", "--", "--selftest.d88"}, "--selftest.d88", true, false, ""},
        // A lone "-" is a file name.
        {{"-"}, "-", false, false, ""},
    };
    for (const Case& c : cases) {
        // The program's name comes first, as in main, so the row without arguments is parsed with
        // a count of 1 and must give an empty launch path.
        std::vector<const char*> argv = {"tavro"};
        argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
        SCOPED_TRACE(testing::PrintToString(c.arguments));
        CommandLine line = parse_command_line(static_cast<int>(argv.size()), argv.data());
        EXPECT_EQ(line.launch_path, c.launch_path);
        EXPECT_EQ(line.selftest, c.selftest);
        EXPECT_EQ(line.help, c.help);
        // No row asks for the version, so the flag has to stay off in all of them.
        EXPECT_FALSE(line.version);
        EXPECT_EQ(line.unknown_option, c.unknown_option);
    }
    const char* version[] = {"tavro", "--version"};
    EXPECT_TRUE(parse_command_line(2, version).version);
}

TEST(CommandLine, PathsAreMadeAbsoluteAgainstTheCurrentFolder) {
    char here[4096];
    ASSERT_NE(::getcwd(here, sizeof here), nullptr);
    const std::string cwd = here;
    EXPECT_EQ(absolute_path("game.d88"), cwd + "/game.d88");
    // The test creates no "disks" folder, yet "disks/.." has to vanish from the result along with
    // the leading "./".
    EXPECT_EQ(absolute_path("./disks/../game.d88"), cwd + "/game.d88");
    EXPECT_EQ(absolute_path("/srv/game.d88"), "/srv/game.d88");
    // An empty path stays empty instead of turning into the current folder, so it can still mean
    // that no file was given.
    EXPECT_EQ(absolute_path(""), "");
}

}  // namespace
}  // namespace frontend
