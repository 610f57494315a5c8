// Plain HTTP GET on libcurl for the version check and the list downloads; blocking, for a worker
// thread or start-up. Every request carries "Cache-Control: no-cache", ends with a read time-out
// when no byte arrives for read_timeout_ms, and is bounded in time and size so nothing hangs or
// grows without end.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

namespace zv {

enum class HttpError {
    None,
    ReadTimeout,   // nothing arrived for read_timeout_ms (what came before is in body)
    TotalTimeout,  // the request ran past total_timeout_ms
    TooLarge,      // more than max_bytes
    Cancelled,
    Status,   // the server answered with an error status
    Network,  // refused, unreachable, broken connection, bad address
};

struct THttpRequest {
    std::string url;
    int64_t read_timeout_ms = 7000;
    int64_t total_timeout_ms = 10 * 60 * 1000;
    size_t max_bytes = 64u << 20;
    uint64_t range_start = 0;                   // above 0: only the bytes from here on
    const std::atomic<bool> *cancel = nullptr;  // polled at least every 50 ms
    // On the calling thread: expected is the announced length of this answer (-1 when unknown),
    // done the bytes of it so far; called once with done 0 when the body begins.
    std::function<void(int64_t expected, int64_t done)> on_progress;
};

struct THttpResponse {
    HttpError error = HttpError::None;
    long status = 0;
    std::string body;     // what arrived, also after an error
    std::string message;  // readable reason of an error
    bool ok() const { return error == HttpError::None; }
};

THttpResponse HttpGet(const THttpRequest &request);

// The transfer with resumption: on a read time-out all but the last receive buffer's worth of what
// arrived is kept and the address is asked again from there, until the body is complete.
struct TResumableFetch {
    int64_t read_timeout_ms = 7000;
    int64_t total_timeout_ms = 30 * 60 * 1000;  // for all attempts together
    size_t max_bytes = 64u << 20;
    size_t receive_buffer_size = 32768;
    int max_fruitless_attempts = 5;  // time-outs in a row that kept nothing
    const std::atomic<bool> *cancel = nullptr;
    // expected and done count the whole file, across the attempts
    std::function<void(int64_t expected, int64_t done)> on_progress;
};

THttpResponse FetchWithResumption(const std::string &url, const TResumableFetch &options);

}  // namespace zv
