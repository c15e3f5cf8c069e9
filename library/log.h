// The device's log: one time-stamped line per call appended to log.txt in
// the cache folder. Never fails visibly: a line that cannot be written is lost.
#pragma once

#if defined(__GNUC__) || defined(__clang__)
#define QV_PRINTF_FORMAT(f, a) __attribute__((format(printf, f, a)))
#else
#define QV_PRINTF_FORMAT(f, a)
#endif

// printf-style; any thread. Text that may hold '%' goes in as an argument.
void flog(const char* fmt, ...) QV_PRINTF_FORMAT(1, 2);
