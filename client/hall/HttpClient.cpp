/*
 * Runs blocking HTTP GETs with libcurl's multi interface. Each transfer has three limits: a read
 * timeout measured from the last header or body bytes, a total deadline and a byte limit. A cancel
 * flag is checked between polls. Transfer carries the request, the response and the progress state
 * into libcurl's callbacks. FetchWithResumption repeats HttpGet with a Range starting after the
 * bytes already kept. It stops when a part succeeds, on any error other than a read timeout, or
 * after too many read timeouts that kept nothing.
 */
#include "client/hall/HttpClient.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>

namespace zv {
namespace {

using SteadyTime = std::chrono::steady_clock::time_point;

void EnsureCurl() {
    static std::once_flag once;
    // Global initialisation runs once per process, at the first request.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Transfer {
    const THttpRequest &request;
    THttpResponse &response;
    CURL *easy = nullptr;
    SteadyTime last_byte;
    bool too_large = false;
    bool began = false;
    int64_t expected = -1;

    static size_t OnHeader(char *data, size_t size, size_t count, void *self) {
        // Header bytes also count as activity for the read timeout.
        static_cast<Transfer *>(self)->last_byte = std::chrono::steady_clock::now();
        return size * count;
    }

    static size_t OnBody(char *data, size_t size, size_t count, void *self_ptr) {
        auto &self = *static_cast<Transfer *>(self_ptr);
        const size_t n = size * count;
        self.last_byte = std::chrono::steady_clock::now();
        // The limit is checked before appending. Returning less than n makes libcurl end with a
        // write error, and too_large tells that case apart.
        if (self.response.body.size() + n > self.request.max_bytes) {
            self.too_large = true;
            return 0;  // ends the transfer with a write error
        }
        // At the first body chunk the Content-Length is read, or -1 when unknown, and progress is
        // reported once as (expected, 0).
        if (!self.began) {
            self.began = true;
            curl_off_t length = -1;
            if (curl_easy_getinfo(self.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK)
                self.expected = length;
            if (self.request.on_progress) self.request.on_progress(self.expected, 0);
        }
        self.response.body.append(data, n);
        if (self.request.on_progress)
            self.request.on_progress(self.expected, int64_t(self.response.body.size()));
        return n;
    }
};

struct EasyDeleter {
    void operator()(CURL *c) const { curl_easy_cleanup(c); }
};
struct MultiDeleter {
    void operator()(CURLM *m) const { curl_multi_cleanup(m); }
};
struct SlistDeleter {
    void operator()(curl_slist *l) const { curl_slist_free_all(l); }
};

THttpResponse Fail(THttpResponse r, HttpError error, std::string message) {
    r.error = error;
    r.message = std::move(message);
    return r;
}

}  // namespace

THttpResponse HttpGet(const THttpRequest &request) {
    EnsureCurl();
    THttpResponse response;
    std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
    std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
    std::unique_ptr<curl_slist, SlistDeleter> headers(curl_slist_append(nullptr, "Cache-Control: no-cache"));
    if (!easy || !multi || !headers) return Fail(response, HttpError::Network, "out of memory");

    // last_byte starts now, so the read timeout also covers the time before the first byte.
    Transfer t{request, response, easy.get(), std::chrono::steady_clock::now()};
    CURL *e = easy.get();
    curl_easy_setopt(e, CURLOPT_URL, request.url.c_str());
    // Only http and https are allowed, for the first request and for up to 5 redirects.
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(e, CURLOPT_MAXREDIRS, 5L);
    // Signals are not used for timeouts, so the call can run on a worker thread.
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(e, CURLOPT_USERAGENT, "Ombrel");
    // The connect timeout equals the read timeout, with at least 1 ms.
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, long(std::max<int64_t>(1, request.read_timeout_ms)));
    curl_easy_setopt(e, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(request.max_bytes));
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Transfer::OnBody);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Transfer::OnHeader);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
    // "N-" asks for the bytes from offset N to the end; it is set only when resuming.
    const std::string range = std::to_string(request.range_start) + "-";
    if (request.range_start > 0) curl_easy_setopt(e, CURLOPT_RANGE, range.c_str());
    if (curl_multi_add_handle(multi.get(), e) != CURLM_OK) return Fail(response, HttpError::Network, "curl");

    const auto start = std::chrono::steady_clock::now();
    const auto ms = [](auto d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); };
    HttpError stopped = HttpError::None;
    CURLcode result = CURLE_OK;
    // Each round drives the transfer, then stops on completion, cancellation, read timeout or
    // total timeout, in that order. Otherwise it waits in curl_multi_poll.
    for (;;) {
        int running = 0;
        if (curl_multi_perform(multi.get(), &running) != CURLM_OK) {
            stopped = HttpError::Network;
            break;
        }
        int left = 0;
        bool finished = false;
        while (CURLMsg *m = curl_multi_info_read(multi.get(), &left)) {
            if (m->msg == CURLMSG_DONE) {
                result = m->data.result;
                finished = true;
            }
        }
        // A transfer that is no longer running also ends the loop, even without a done message.
        if (finished || running == 0) break;
        const auto now = std::chrono::steady_clock::now();
        if (request.cancel && request.cancel->load()) {
            stopped = HttpError::Cancelled;
            break;
        }
        if (ms(now - t.last_byte) >= request.read_timeout_ms) {
            stopped = HttpError::ReadTimeout;
            break;
        }
        if (ms(now - start) >= request.total_timeout_ms) {
            stopped = HttpError::TotalTimeout;
            break;
        }
        const int64_t until_read = request.read_timeout_ms - ms(now - t.last_byte);
        const int64_t until_total = request.total_timeout_ms - ms(now - start);
        // The wait is the shorter of the two time limits left, clamped to 1..50 ms. With 10 ms
        // left of the read timeout it waits 10 ms; with both limits far off it waits 50 ms, so a
        // cancellation is noticed within about 50 ms.
        const int wait_ms = int(std::clamp<int64_t>(std::min(until_read, until_total), 1, 50));
        curl_multi_poll(multi.get(), nullptr, 0, wait_ms, nullptr);
    }
    // The status is read before the handle is removed.
    curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &response.status);
    curl_multi_remove_handle(multi.get(), e);

    // A stop made by the loop takes precedence over libcurl's own result.
    switch (stopped) {
        case HttpError::None: break;
        case HttpError::Cancelled: return Fail(std::move(response), stopped, "cancelled");
        case HttpError::ReadTimeout:
            return Fail(std::move(response), stopped,
                        "nothing received for " + std::to_string(request.read_timeout_ms) + " ms");
        case HttpError::TotalTimeout:
            return Fail(std::move(response), stopped,
                        "not done within " + std::to_string(request.total_timeout_ms) + " ms");
        default: return Fail(std::move(response), HttpError::Network, "transfer failed");
    }
    if (t.too_large || result == CURLE_FILESIZE_EXCEEDED)
        return Fail(std::move(response), HttpError::TooLarge,
                    "larger than " + std::to_string(request.max_bytes) + " bytes");
    // A libcurl timeout before any body byte arrived, such as a connect timeout, counts as a read
    // timeout, so FetchWithResumption retries it; after the body began it is a network error.
    if (result == CURLE_OPERATION_TIMEDOUT && !t.began)
        return Fail(std::move(response), HttpError::ReadTimeout, curl_easy_strerror(result));
    if (result != CURLE_OK) return Fail(std::move(response), HttpError::Network, curl_easy_strerror(result));
    // Any status outside 200..299 fails; a 206 partial answer passes.
    if (response.status < 200 || response.status >= 300)
        return Fail(std::move(response), HttpError::Status, "HTTP status " + std::to_string(response.status));
    return response;
}

THttpResponse FetchWithResumption(const std::string &url, const TResumableFetch &options) {
    const auto start = std::chrono::steady_clock::now();
    std::string result;
    int fruitless = 0;
    for (;;) {
        const int64_t spent =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
                .count();
        THttpRequest rq;
        rq.url = url;
        rq.read_timeout_ms = options.read_timeout_ms;
        // Every attempt gets what is left of one overall deadline, at least 1 ms.
        rq.total_timeout_ms = std::max<int64_t>(1, options.total_timeout_ms - spent);
        // The byte limit also covers the bytes already kept, and it is never negative.
        rq.max_bytes = options.max_bytes - std::min(options.max_bytes, result.size());
        rq.range_start = result.size();
        rq.cancel = options.cancel;
        const uint64_t offset = result.size();
        if (options.on_progress)
            rq.on_progress = [&](int64_t expected, int64_t done) {
                options.on_progress(expected < 0 ? -1 : int64_t(offset) + expected, int64_t(offset) + done);
            };
        THttpResponse r = HttpGet(rq);
        // a server that ignores the range sends the whole file again
        if (offset > 0 && r.status == 200) result.clear();
        if (r.error == HttpError::ReadTimeout) {
            const size_t received = r.body.size();
            // The last receive_buffer_size bytes of a timed-out part are discarded and fetched
            // again. With 10000 received and a buffer of 4096, 5904 bytes are kept.
            const size_t kept = received - std::min(received, options.receive_buffer_size);
            result.append(r.body, 0, kept);
            // Only consecutive timeouts that kept nothing count. The limit returns the
            // read-timeout response with all the bytes gathered.
            fruitless = kept > 0 ? 0 : fruitless + 1;
            if (fruitless >= options.max_fruitless_attempts) {
                r.body = std::move(result);
                return r;
            }
            continue;
        }
        // On any other error the response keeps only the bytes of earlier parts; this part's body
        // is replaced.
        if (!r.ok()) {
            r.body = std::move(result);
            return r;
        }
        // A successful part is appended to the bytes kept so far.
        result += r.body;
        r.body = std::move(result);
        return r;
    }
}

}  // namespace zv
