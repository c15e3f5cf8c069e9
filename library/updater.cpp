#include "library/updater.h"

#ifndef QV_SITE_BASE
#define QV_SITE_BASE ""
#endif

std::atomic<int> gNewEffects{0};
std::atomic<int> gLatestDevice{0};

const char* const kSiteBase = QV_SITE_BASE;

std::string siteHost() {
  std::string base = kSiteBase;
  size_t scheme = base.find("://");
  size_t start = scheme == std::string::npos ? 0 : scheme + 3;
  size_t end = base.find_first_of("/:?#", start);
  return base.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

void startUpdater() {}
