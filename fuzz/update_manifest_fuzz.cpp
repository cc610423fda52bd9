// Fuzz target of the update manifest scanner: any body from the network gives a version that is a piece of the
// body, a page address that is https or nothing, and comparisons that are consistent.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "frontend/update_manifest.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::string body(reinterpret_cast<const char*>(data), size);
    const std::string version = frontend::manifest_version(body, "linux");
    if (!version.empty() && body.find(version) == std::string::npos) std::abort();
    const std::string page = frontend::manifest_page_url(body);
    if (!page.empty() && !page.starts_with("https://")) std::abort();
    const std::string_view half(body.data(), body.size() / 2);
    const int forward = frontend::compare_versions(body, half);
    if (forward != -frontend::compare_versions(half, body)) std::abort();
    if (frontend::compare_versions(body, body) != 0) std::abort();
    char buffer[64];
    const int32_t n = frontend::manifest_version_of(body.c_str(), "linux", buffer, sizeof buffer);
    if (n < 0 || n >= static_cast<int32_t>(sizeof buffer)) std::abort();
    return 0;
}
