/*
 * Fetches one URL and blocks until it is done. https_get sets up a curl handle, and during
 * curl_easy_perform curl calls append_body for arriving data and check_cancel for progress, both
 * on the calling thread. They share one Transfer, which borrows the caller's body and options. A
 * failed fetch leaves the body empty.
 */
#include "platform/https_get.hpp"

#include <curl/curl.h>

#include <memory>

namespace platform {
namespace {

struct Transfer {
    std::string* body;
    const HttpsGetOptions* options;
    bool too_large = false;
};

struct CurlDeleter {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};

std::size_t append_body(char* data, std::size_t size, std::size_t count, void* user) {
    Transfer& t = *static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    // Checked before appending, so the body never passes the limit: with 1,048,000 bytes held,
    // 1,000 more would exceed 1,048,576.
    if (t.body->size() + n > t.options->max_body_bytes) {
        t.too_large = true;
        return 0;  // ends the transfer with a write error
    }
    t.body->append(data, n);
    return n;
}

int check_cancel(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    const Transfer& t = *static_cast<const Transfer*>(user);
    // A non-zero result makes curl abort; without a flag the transfer runs on.
    return t.options->cancel && t.options->cancel->load() ? 1 : 0;
}

// curl_global_init is not thread-safe before libcurl 7.84; done once, from whichever thread fetches first.
bool init_curl_once() {
    // The result is kept, so a failed start makes every later fetch fail too.
    static const bool ok = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    return ok;
}

void set_options(CURL* curl, const std::string& url, Transfer& transfer) {
    const HttpsGetOptions& o = *transfer.options;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
    // A redirect thus ends with its 3xx status, which https_get rejects.
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!o.ca_file.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, o.ca_file.c_str());
    curl_easy_setopt(curl, CURLOPT_USERAGENT, o.user_agent);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, o.connect_timeout_ms);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, o.total_timeout_ms);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    // Stops early when the server announces the size; append_body covers the other cases.
    curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(o.max_body_bytes));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, append_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
    // Without this curl never calls check_cancel.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, check_cancel);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);
}

}  // namespace

bool https_get(const std::string& url, std::string& body, const HttpsGetOptions& options) {
    body.clear();
    if (!init_curl_once()) return false;
    std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    if (!curl) return false;
    Transfer transfer{&body, &options};
    set_options(curl.get(), url, transfer);
    const CURLcode result = curl_easy_perform(curl.get());
    long status = 0;
    curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
    // A 404 also completes with CURLE_OK, hence the status test.
    const bool ok = result == CURLE_OK && status == 200 && !transfer.too_large;
    if (!ok) body.clear();
    return ok;
}

}  // namespace platform
