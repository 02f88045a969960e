/*
 * Creates libcurl easy handles set up from a TCurlRules and drives a multi handle until its
 * transfers end. NewEasy calls InitCurl itself, so the global set-up has run before any handle
 * exists, whichever thread asks first.
 */
#include "CurlRules.h"

#include <algorithm>
#include <mutex>

namespace quillet::net {

namespace {
constexpr long kCurlBufferMin = 100 * 1024;
} // namespace

void InitCurl() {
    static std::once_flag once;
    // std::call_once makes concurrent first callers wait until the single global initialisation
    // has finished.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_ALL); });
}

CURL* NewEasy(const TCurlRules& rules) {
    InitCurl();
    CURL* c = curl_easy_init();
    if (!c)
        return nullptr;
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    // Whatever a server names is fetched over http or https only, redirects included.
    const char* protocols = rules.httpsOnly ? "https" : "http,https";
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, protocols);
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, rules.followRedirects ? 1L : 0L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, kMaxRedirects);
    // libcurl keeps its own copy of every string option.
    curl_easy_setopt(c, CURLOPT_USERAGENT, rules.agent.constData());
    if (!rules.caInfo.isEmpty())
        curl_easy_setopt(c, CURLOPT_CAINFO, rules.caInfo.constData());
    if (!rules.verifyHost)
        curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 0L);
    if (!rules.verifyPeer)
        curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 0L);
    // A connectTimeoutMs of 0 or less means kDefaultConnectMs. The buffer set next is clamped
    // between 100 KiB and CURL_MAX_READ_SIZE, so a bufferSize of 0 still gets 100 KiB.
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS,
                     rules.connectTimeoutMs > 0 ? rules.connectTimeoutMs : kDefaultConnectMs);
    // A large buffer keeps the number of callbacks per body small.
    curl_easy_setopt(
        c, CURLOPT_BUFFERSIZE,
        std::min<long>(std::max<long>(rules.bufferSize, kCurlBufferMin), CURL_MAX_READ_SIZE));
    return c;
}

CURLcode DriveMulti(CURLM* multi, const std::function<CURLcode()>& check,
                    const std::function<void(CURL*, CURLcode)>& finished) {
    for (;;) {
        int running = 0;
        if (curl_multi_perform(multi, &running) != CURLM_OK)
            return CURLE_FAILED_INIT;
        int left = 0;
        // Messages are drained before the running count is looked at, so transfers that end in the
        // last round still reach finished.
        while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
            if (msg->msg == CURLMSG_DONE)
                finished(msg->easy_handle, msg->data.result);
        }
        if (running == 0)
            return CURLE_OK;
        if (const CURLcode verdict = check(); verdict != CURLE_OK)
            return verdict;
        // Returns early when a transfer has activity; otherwise kPollMs bounds how long until
        // check runs again.
        curl_multi_poll(multi, nullptr, 0, kPollMs, nullptr);
    }
}

} // namespace quillet::net
