// One HTTP GET into memory over libcurl, as the updater fetches the site's
// descriptor, registry and effect files.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

// The largest body a fetch accepts. The registry and the effect files are
// tens of KiB; a longer answer is a broken or hostile server, and stopping
// it keeps the process's memory bounded.
constexpr size_t kMaxFetchBody = size_t(4) << 20;

// The most redirects one fetch follows.
constexpr long kMaxRedirects = 5;

// How long a fetch waits. The shipped values; the updater's tests shorten
// them to exercise the time-outs in seconds.
struct FetchTimes {
  long connectSeconds = 15;  // a connection not made by then fails
  long stallSeconds = 30;    // below 1 byte per second for this long fails
};

// GET url into out: true only for status 200 with a non-empty body of at
// most kMaxFetchBody bytes. Only http and https, for the request and its
// redirects; TLS peers are verified (libcurl's default). Any thread, once
// curl_global_init has run.
bool fetch(const std::string& url, std::string& out, const FetchTimes& times = FetchTimes{});

// Takes a fetch's body piece by piece as it arrives; false refuses the piece
// and ends the fetch as failed.
using FetchSink = std::function<bool(const char* data, size_t n)>;

// GET url as fetch does, handing the body to sink as it arrives instead of
// holding it: true only for status 200 with a non-empty body of at most
// kMaxFetchBody bytes that sink took whole. A fetch that fails may have
// handed sink a part of a body (or of an error page) first.
bool fetchTo(const std::string& url, const FetchSink& sink, const FetchTimes& times = FetchTimes{});

// libcurl's write callback: appends to the std::string target points to;
// refuses (ending the transfer as failed) what would take it past
// kMaxFetchBody.
size_t curlWrite(char* data, size_t size, size_t count, void* target);
