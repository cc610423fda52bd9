#pragma once
// One HTTPS GET through libcurl: certificates and host names checked, no redirects, no other scheme, time-outs,
// a size limit on the body, and a flag through which another thread can stop the transfer early.

#include <atomic>
#include <cstddef>
#include <string>

namespace platform {

struct HttpsGetOptions {
    const char* user_agent = "Tavro";
    // Empty: the system's certificate authorities.
    std::string ca_file;
    long connect_timeout_ms = 8000;
    long total_timeout_ms = 24000;
    std::size_t max_body_bytes = 1 << 20;
    // Set by another thread to end the transfer, which then fails.
    const std::atomic<bool>* cancel = nullptr;
};

// True when the server answered 200 and the whole body (within the limit) was read into body.
bool https_get(const std::string& url, std::string& body, const HttpsGetOptions& options = {});

}  // namespace platform
