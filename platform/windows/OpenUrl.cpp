// The Windows form of openUrl (device/OpenUrl.h): the shell opens the URL
// and owns the browser it starts, so no thread waits for it.
#include "device/OpenUrl.h"

// windows.h first: shellapi.h builds on its declarations.
#include <windows.h>

#include <shellapi.h>

#include "library/platform.h"

void openUrl(const std::string& url) {
  std::wstring wide = widenUtf8(url);
  if (wide.empty()) return;
  ShellExecuteW(nullptr, L"open", wide.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}
