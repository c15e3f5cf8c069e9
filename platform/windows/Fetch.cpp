// fetch over WinHTTP: the Windows form of library/fetch.cpp, with the same
// contract (status 200, a non-empty body of at most kMaxFetchBody bytes,
// redirects followed) and the same user agent. Synchronous: it runs on the
// updater's own thread.
#include "platform/windows/Fetch.h"

#include <windows.h>
#include <winhttp.h>

#include "library/platform.h"

namespace {

constexpr wchar_t kUserAgent[] = L"QuivernEffects-Live/1";
constexpr DWORD kHostUnits = 256;   // host name buffer, with its terminator
constexpr DWORD kPathUnits = 2048;  // path and query buffer, with its terminator

// Closes a WinHTTP handle when the fetch ends, however it ends.
struct Handle {
  HINTERNET h = nullptr;
  explicit Handle(HINTERNET handle) : h(handle) {}
  ~Handle() {
    if (h) WinHttpCloseHandle(h);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
};

struct UrlParts {
  bool secure = false;
  INTERNET_PORT port = 0;
  std::wstring host;
  std::wstring path;  // with the query, as the request sends it
};

// Splits the URL. Each part's length is learnt before anything is copied, so
// a host or path that does not fit its buffer fails here: cut short, it
// would name another server or another file.
bool splitUrl(const std::wstring& url, UrlParts& parts) {
  URL_COMPONENTS uc{};
  uc.dwStructSize = sizeof uc;
  uc.dwHostNameLength = DWORD(-1);  // point into the URL, no copy
  uc.dwUrlPathLength = DWORD(-1);
  uc.dwExtraInfoLength = DWORD(-1);
  if (!WinHttpCrackUrl(url.c_str(), DWORD(url.size()), 0, &uc)) return false;
  if (uc.nScheme != INTERNET_SCHEME_HTTP && uc.nScheme != INTERNET_SCHEME_HTTPS) return false;
  if (!uc.lpszHostName || uc.dwHostNameLength == 0 || uc.dwHostNameLength >= kHostUnits) return false;
  DWORD pathLength = uc.dwUrlPathLength + uc.dwExtraInfoLength;
  if (pathLength >= kPathUnits) return false;
  parts.secure = uc.nScheme == INTERNET_SCHEME_HTTPS;
  parts.port = uc.nPort;
  parts.host.assign(uc.lpszHostName, uc.dwHostNameLength);
  if (uc.lpszUrlPath) parts.path.assign(uc.lpszUrlPath, uc.dwUrlPathLength);
  if (uc.lpszExtraInfo) parts.path.append(uc.lpszExtraInfo, uc.dwExtraInfoLength);
  if (parts.path.empty()) parts.path = L"/";
  return true;
}

// The system's proxy settings; a system too old for the automatic kind
// takes its default proxy set-up instead.
HINTERNET openSession() {
  HINTERNET s =
      WinHttpOpen(kUserAgent, WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
  if (!s && GetLastError() == ERROR_INVALID_PARAMETER)
    s = WinHttpOpen(kUserAgent, WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
  return s;
}

int toMs(long seconds) { return seconds > 0 && seconds < 2000000 ? int(seconds * 1000) : 0; }

// Reads the body until no more bytes are available, handing each piece to
// sink. The server's sizes are not trusted: past kMaxFetchBody the fetch
// fails, so a broken or hostile server cannot make the process hold more.
bool readBody(HINTERNET request, const FetchSink& sink, size_t& total) {
  std::string buffer;
  for (;;) {
    DWORD available = 0;
    if (!WinHttpQueryDataAvailable(request, &available)) return false;
    if (available == 0) return true;
    if (available > kMaxFetchBody - total) return false;
    buffer.resize(available);
    DWORD read = 0;
    if (!WinHttpReadData(request, buffer.data(), available, &read)) return false;
    if (read == 0) return true;  // the response ended
    if (!sink(buffer.data(), read)) return false;
    total += read;
  }
}

}  // namespace

bool fetchToTraced(const std::string& url, const FetchSink& sink, const FetchTimes& times, FetchTrace* trace) {
  UrlParts parts;
  std::wstring wideUrl = widenUtf8(url);
  if (wideUrl.empty() || !splitUrl(wideUrl, parts)) return false;

  Handle session(openSession());
  if (!session.h) return false;
  int connectMs = toMs(times.connectSeconds);
  int stallMs = toMs(times.stallSeconds);
  if (!WinHttpSetTimeouts(session.h, connectMs, connectMs, stallMs, stallMs)) return false;

  if (trace) trace->connected = true;
  Handle connection(WinHttpConnect(session.h, parts.host.c_str(), parts.port, 0));
  if (!connection.h) return false;

  DWORD flags = parts.secure ? WINHTTP_FLAG_SECURE : 0;
  if (trace) {
    trace->requestOpened = true;
    trace->requestFlags = flags;
  }
  Handle request(WinHttpOpenRequest(connection.h, L"GET", parts.path.c_str(), nullptr, WINHTTP_NO_REFERER,
                                    WINHTTP_DEFAULT_ACCEPT_TYPES, flags));
  if (!request.h) return false;
  // Redirects are followed as the libcurl fetch follows them: a few, and
  // only over http and https (WinHTTP knows no other scheme).
  DWORD redirects = DWORD(kMaxRedirects);
  WinHttpSetOption(request.h, WINHTTP_OPTION_MAX_HTTP_AUTOMATIC_REDIRECTS, &redirects, sizeof redirects);
  if (!WinHttpSendRequest(request.h, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0)) return false;
  if (!WinHttpReceiveResponse(request.h, nullptr)) return false;

  DWORD status = 0;
  DWORD size = sizeof status;
  if (!WinHttpQueryHeaders(request.h, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                           WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX))
    return false;
  if (status != 200) return false;
  size_t total = 0;
  return readBody(request.h, sink, total) && total > 0;
}

bool fetchTraced(const std::string& url, std::string& out, const FetchTimes& times, FetchTrace* trace) {
  out.clear();
  FetchSink append = [&out](const char* data, size_t n) {
    out.append(data, n);
    return true;
  };
  return fetchToTraced(url, append, times, trace);
}

bool fetch(const std::string& url, std::string& out, const FetchTimes& times) {
  return fetchTraced(url, out, times, nullptr);
}

bool fetchTo(const std::string& url, const FetchSink& sink, const FetchTimes& times) {
  return fetchToTraced(url, sink, times, nullptr);
}
