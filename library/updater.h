// The once-per-process updater: what it leaves for the device to show. The
// thread that fetches newer effect files into the cache folder runs
// detached and may outlive every object, so everything it shares with them
// is a plain atomic (no destructor runs at process exit).
#pragma once

#include <atomic>
#include <string>

// Effect files the updater wrote and no clock has announced yet; the
// device's clock exchanges it with 0.
extern std::atomic<int> gNewEffects;

// The site's device version as major x 1000 + minor (3.1 is 3001); 0 until
// the site's descriptor has been read.
extern std::atomic<int> gLatestDevice;

// Starts the updater thread, detached. Called once per process, by the
// first object (on the Max main thread).
void startUpdater();

// The vendor's web site the updater fetches from, ending in '/' (a setting
// of the build: QV_SITE_BASE), and its host name, which the device names
// when it announces new effects.
extern const char* const kSiteBase;
std::string siteHost();
