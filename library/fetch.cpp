#include "library/fetch.h"

#include <curl/curl.h>

namespace {

constexpr char kUserAgent[] = "QuivernEffects-Live/1";

// Both the request and every redirect it follows stay on the web: no
// file://, ftp:// or other scheme a redirect could point at.
void webOnly(CURL* h) {
#if LIBCURL_VERSION_NUM >= 0x075500
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
#else
  curl_easy_setopt(h, CURLOPT_PROTOCOLS, long(CURLPROTO_HTTP | CURLPROTO_HTTPS));
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS, long(CURLPROTO_HTTP | CURLPROTO_HTTPS));
#endif
}

}  // namespace

size_t curlWrite(char* data, size_t size, size_t count, void* target) {
  auto* out = static_cast<std::string*>(target);
  if (size != 0 && count > kMaxFetchBody / size) return 0;
  size_t n = size * count;
  if (n > kMaxFetchBody - out->size()) return 0;  // libcurl ends the transfer with an error
  out->append(data, n);
  return n;
}

namespace {

// A handle set up for one GET of url, its body going to write with target.
CURL* prepare(const std::string& url, const FetchTimes& times, curl_write_callback write, void* target) {
  CURL* h = curl_easy_init();
  if (!h) return nullptr;
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, write);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, target);
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, kMaxRedirects);
  webOnly(h);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, times.connectSeconds);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, times.stallSeconds);
  curl_easy_setopt(h, CURLOPT_USERAGENT, kUserAgent);
  // The fetch runs on its own thread: name resolution must not time out
  // through signals, which would land on whichever thread the process picks.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  return h;
}

// Runs the transfer and cleans up: true for status 200.
bool perform(CURL* h) {
  long code = 0;
  bool ok = curl_easy_perform(h) == CURLE_OK && curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code) == CURLE_OK;
  curl_easy_cleanup(h);
  return ok && code == 200;
}

struct SinkTarget {
  const FetchSink* sink;
  size_t total = 0;  // bytes handed on so far
};

// fetchTo's write callback: hands the piece on, refusing what would take
// the body past kMaxFetchBody.
size_t sinkWrite(char* data, size_t size, size_t count, void* target) {
  auto* t = static_cast<SinkTarget*>(target);
  if (size != 0 && count > kMaxFetchBody / size) return 0;
  size_t n = size * count;
  if (n > kMaxFetchBody - t->total) return 0;
  if (!(*t->sink)(data, n)) return 0;  // libcurl ends the transfer with an error
  t->total += n;
  return n;
}

}  // namespace

bool fetch(const std::string& url, std::string& out, const FetchTimes& times) {
  CURL* h = prepare(url, times, curlWrite, &out);
  if (!h) return false;
  out.clear();
  return perform(h) && !out.empty();
}

bool fetchTo(const std::string& url, const FetchSink& sink, const FetchTimes& times) {
  SinkTarget target{&sink};
  CURL* h = prepare(url, times, sinkWrite, &target);
  if (!h) return false;
  return perform(h) && target.total > 0;
}
