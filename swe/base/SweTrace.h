#pragma once

namespace SWE {

// The encoder's diagnostic lines go to a sink that the host installs (the
// filter routes them to its trace); without a sink they are dropped. Each
// line is formatted printf-style into a 2048-byte buffer.
using TraceSink = void (*)(const char* line);
void SetTraceSink(TraceSink sink);
void Trace(const char* format, ...) __attribute__((format(printf, 1, 2)));
// "\n <file>(<line>): Error: <text> \n" through the same sink.
void TraceErrorPlain(const char* text, int line, const char* file);

}  // namespace SWE
