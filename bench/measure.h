// What every benchmark program of this folder reports, and how: one "key value" line each on
// standard output, read by the run script.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

namespace bench {

// Puts Qt on the X server unless the caller chose a platform, as the program itself does, so
// that every program measured here starts the same way.
void UseX11UnlessChosen();

// Wall-clock time, comparable with the time the run script took just before starting us.
std::int64_t RealtimeMicroseconds();

// Time for measuring spans inside the process.
std::int64_t SteadyNanoseconds();

// CPU time of the whole process (every thread), user and system.
std::int64_t ProcessCpuNanoseconds();

// The resident set now (VmRSS), in kilobytes; -1 where it cannot be read.
std::int64_t ResidentKilobytes();

void Report(std::string_view key, std::int64_t value);
void Report(std::string_view key, double value);

// Runs then once, the first time a top-level window of the application is exposed: the
// moment the user first sees it. Needs the application object.
void WhenFirstShown(std::function<void()> then);

// Ends the process at once, its report flushed; a benchmark run leaves nothing to tear down.
[[noreturn]] void EndRun();

}  // namespace bench
