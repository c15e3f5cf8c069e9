// Opens a URL with the system's default handler (the Update button's
// download page). Returns at once; whether it opened is not reported. The
// POSIX form is in device/OpenUrl.cpp, the Windows form in
// platform/windows/OpenUrl.cpp.
#pragma once

#include <string>

void openUrl(const std::string& url);
