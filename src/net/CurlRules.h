#pragma once
// The rules every libcurl transfer of this program follows, written once: which schemes are
// fetched (also as the target of a redirect), how many redirects are followed, the TLS checks,
// the connect timeout, the receive buffer, how a stalled transfer is noticed, and the loop that
// drives transfers so that a stop request or a silent server is noticed within kPollMs.
//
// Internal to the net component: only its own sources include this header (and with it
// libcurl's).

#include <QByteArray>
#include <chrono>
#include <curl/curl.h>
#include <functional>

namespace quillet::net {

inline constexpr long kMaxRedirects = 10;
inline constexpr long kDefaultConnectMs = 60000;
inline constexpr long kDefaultStallMs = 30000;
inline constexpr int kPollMs = 100; // longest a stop request or a stall goes unnoticed

struct TCurlRules {
    QByteArray agent;
    QByteArray caInfo;      // extra certificate authorities for https; empty: the system's only
    bool httpsOnly = false; // refuse http, also as the target of a redirect
    bool followRedirects = true;
    bool verifyHost = true; // the certificate names the host
    bool verifyPeer = true; // the certificate chain leads to a trusted authority
    long connectTimeoutMs = kDefaultConnectMs;
    long bufferSize = 0; // bytes the caller reads at a time; libcurl's buffer is at least 100 KiB
};

// libcurl's global set-up, once per process.
void InitCurl();

// A new easy handle with the rules applied (without signals, so that it may run on any thread);
// nullptr when libcurl cannot make one. Proxies come from the environment (http_proxy,
// https_proxy, all_proxy, no_proxy) unless the caller sets them.
CURL* NewEasy(const TCurlRules& rules);

// Notices a transfer that moves no byte for too long. Counts from the moment the request is
// about to be sent (Connected); before that the connect timeout applies.
class TStallClock {
public:
    using Clock = std::chrono::steady_clock;
    void Reset() {
        connected_ = false;
        dl_ = ul_ = 0;
    }
    void Connected() {
        connected_ = true;
        Touch();
    }
    void Touch() { last_ = Clock::now(); }
    // The transfer's counters from libcurl's progress callback: any change is activity.
    void Note(curl_off_t dl, curl_off_t ul) {
        if (dl != dl_ || ul != ul_) {
            dl_ = dl;
            ul_ = ul;
            Touch();
        }
    }
    curl_off_t Uploaded() const { return ul_; }
    bool Expired(long limitMs) const {
        return connected_ &&
               std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - last_).count() >
                   limitMs;
    }

private:
    bool connected_ = false;
    Clock::time_point last_ = Clock::now();
    curl_off_t dl_ = 0, ul_ = 0;
};

// Drives the easy handles added to `multi` until none is running. `finished` is called for
// each transfer that ends, with libcurl's result. After every round in which transfers remain,
// `check` decides whether to go on: anything but CURLE_OK ends the drive with that code (the
// unfinished transfers stay in `multi` for the caller to remove). Returns CURLE_OK when every
// transfer finished, CURLE_FAILED_INIT when libcurl failed.
CURLcode DriveMulti(CURLM* multi, const std::function<CURLcode()>& check,
                    const std::function<void(CURL*, CURLcode)>& finished);

} // namespace quillet::net
