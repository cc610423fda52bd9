// Fuzz target of the pad mapping's text form, which settings.ini carries: any text parses to a mapping whose own
// text form parses back to the same mapping.

#include <cstdint>
#include <cstdlib>
#include <string>

#include "host/input/pad_mapping.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const mac::input::PadMapping mapping = mac::input::PadMapping::parse(text.c_str());
    char formatted[1024];
    if (mapping.format(formatted, sizeof formatted) < 0) std::abort();
    if (!(mac::input::PadMapping::parse(formatted) == mapping)) std::abort();
    return 0;
}
