/*
 * Formats diagnostic lines and hands them to one shared sink.
 */
#include "base/SweTrace.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

namespace SWE {
namespace {
std::atomic<TraceSink> g_sink{nullptr};
}

void SetTraceSink(TraceSink sink) { g_sink = sink; }

void Trace(const char* format, ...) {
  // One load, so the pointer tested is the pointer called even if another thread swaps the sink
  // meanwhile.
  TraceSink sink = g_sink;
  if (sink == nullptr || format == nullptr) return;
  char line[2048];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof(line), format, args);
  va_end(args);
  sink(line);
}

void TraceErrorPlain(const char* text, int line, const char* file) {
  Trace("\n %s(%d): Error: %s \n", file, line, text);
}

}  // namespace SWE
