// The Live glue: a script evaluated in every page right after its boot. It
// defines the hooks the worker calls by name:
//   __qvLiveCtl()                      the page's controls as text lines
//   __qvLiveTheme()                    the skin's colours as text lines
//   __qvLive                           the tempo anchor's memory
//   __qvLiveClock(bpm, beats, playing) host tempo and position to the page
#pragma once

extern const char* const kLiveGlue;
