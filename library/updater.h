// The once-per-process updater: it keeps the effect files current from the
// vendor's web site, and leaves for the device what it learnt. The thread
// that fetches newer effect files into the cache folder runs detached and
// may outlive every object, so everything it shares with them is a plain
// atomic (no destructor runs at process exit).
#pragma once

#include <atomic>
#include <string>

#include "library/fetch.h"

// Effect files the updater wrote and no clock has announced yet; the
// device's clock exchanges it with 0.
extern std::atomic<int> gNewEffects;

// The site's device version as major x 1000 + minor (3.1 is 3001); 0 until
// the site's descriptor has been read.
extern std::atomic<int> gLatestDevice;

// Starts the updater thread, detached. Called once per process, by the
// first object (on the Max main thread). With no site set in the build it
// starts nothing.
void startUpdater();

// The vendor's web site the updater fetches from, ending in '/' (a setting
// of the build: QV_SITE_BASE; empty when the build sets none), and its host
// name, which the device names when it announces new effects.
extern const char* const kSiteBase;
std::string siteHost();

// One run against kSiteBase with the shipped time limits: the updater
// thread's body. Fetches the device descriptor (gLatestDevice), the registry
// and every listed effect file whose local copy does not match the
// registry's digest prefix; only when every such download arrived and
// matched, writes them and then the registry into the cache folder, all or
// nothing and each file whole, inside folders opened without following
// links (a link on the way ends the run). One run at a time across the
// processes that share the cache folder: a run that finds the lock file
// there held by another logs so and does nothing; one that holds it clears
// the temporary files a run ended mid-download left. A registry nested
// deeper than any registry is ends the run with a log line, unparsed.
// Logs what the site said and how many files were written. With no site
// set it fetches nothing and logs nothing.
void updateEffects();

// The same run against another site and time limits: the updater's tests
// point it at a server of their own.
void updateEffectsFrom(const std::string& base, const FetchTimes& times);
