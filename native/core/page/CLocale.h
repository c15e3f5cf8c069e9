// The script engine reads JSON numbers with strtod, which follows the C
// locale: under a host locale with a decimal comma, "12.5" would read as 12.
// While a CLocaleScope lives, its thread alone uses the "C" locale; other
// threads (the host's own among them) are not affected.
#ifndef QVCORE_CLOCALE_H
#define QVCORE_CLOCALE_H

#include <locale.h>
#include <clocale>
#include <string>
#ifdef __APPLE__
#include <xlocale.h>
#endif

namespace qvcore {

#ifdef _WIN32

// Windows has no uselocale: the thread is given a locale of its own for the
// scope, set to "C", and both are put back after.
class CLocaleScope {
public:
  CLocaleScope() {
    previousMode = _configthreadlocale(_ENABLE_PER_THREAD_LOCALE);
    if (const char* current = std::setlocale(LC_ALL, nullptr)) previous = current;
    std::setlocale(LC_ALL, "C");
  }
  ~CLocaleScope() {
    if (!previous.empty()) std::setlocale(LC_ALL, previous.c_str());
    if (previousMode > 0) _configthreadlocale(previousMode);
  }
  CLocaleScope(const CLocaleScope&) = delete;
  CLocaleScope& operator=(const CLocaleScope&) = delete;

private:
  int previousMode = 0;
  std::string previous;
};

#else

class CLocaleScope {
public:
  CLocaleScope() {
    // Made once and never freed, so it outlives any thread still running.
    static locale_t c = newlocale(LC_ALL_MASK, "C", locale_t(0));
    if (c) previous = uselocale(c);
  }
  ~CLocaleScope() {
    if (previous) uselocale(previous);
  }
  CLocaleScope(const CLocaleScope&) = delete;
  CLocaleScope& operator=(const CLocaleScope&) = delete;

private:
  locale_t previous = locale_t(0);
};

#endif

}  // namespace qvcore

#endif
