/*
 * Checks that TraceError hands back the code it was given, whether or not tracing is on, and that
 * with tracing on it writes file, line and error text to the trace file.
 */
#include "Trace.h"

#include "TraceFileFixture.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using TraceErrorToFile = TraceFileFixture;

TEST_F(TraceErrorToFile, ReturnsTheCodeAndTracesFileLineAndText) {
    EXPECT_EQ(E_FAIL, TraceError(E_FAIL, 42, "encoder.cpp"));
    EXPECT_EQ(static_cast<HRESULT>(0x80050042), TraceError(static_cast<HRESULT>(0x80050042), 7, "pin.cpp"));
    TraceAndFlush("%s", "");
    EXPECT_EQ(std::string(Bom()) +
                  "\r\n encoder.cpp(42): ORVO Error: E_FAIL \r\n"
                  "\r\n pin.cpp(7): ORVO Error: ORMM_E_NO_MEDIA - No media handler is available. \r\n",
              FileText());
}

TEST_F(TraceErrorToFile, ReturnsTheCodeWithTracingOff) {
    // Only the file target stays set; without TRACE_ON not even the file may be created.
    TraceFlags = TRACE_TO_FILE;
    const HRESULT codes[] = {S_OK, S_FALSE, E_FAIL, static_cast<HRESULT>(0x12345678)};
    for (HRESULT code : codes) EXPECT_EQ(code, TraceError(code, 1, "x.cpp"));
    TraceAndFlush("%s", "");
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(TracePath().c_str()));
}

}  // namespace
