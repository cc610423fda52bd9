// Tavro: the X68000 emulator's desktop program.

#include "frontend/app.hpp"
#include "frontend/command_line.hpp"
#include "frontend/host_services.hpp"

int main(int argc, char** argv) {
    return frontend::run_app(frontend::parse_command_line(argc, argv), frontend::host_services());
}
