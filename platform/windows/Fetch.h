// What the WinHTTP fetch did, for the tests: whether it got as far as the
// connection, and the flags the request was opened with.
#pragma once

#include <string>

#include "library/fetch.h"

struct FetchTrace {
  bool connected = false;          // WinHttpConnect was reached
  bool requestOpened = false;      // WinHttpOpenRequest was reached
  unsigned long requestFlags = 0;  // the flags it was given
};

// fetchTo, noting in trace (when given) how far it got.
bool fetchToTraced(const std::string& url, const FetchSink& sink, const FetchTimes& times, FetchTrace* trace);

// fetch, noting in trace (when given) how far it got.
bool fetchTraced(const std::string& url, std::string& out, const FetchTimes& times, FetchTrace* trace);
