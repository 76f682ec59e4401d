#pragma once
// The DMO declarations of mingw-w64, with what they lack: dmort.h has no
// extern "C", and mediaobj.h has no stream-information flag values.
#include <windows.h>
#include <mediaerr.h>
#include <mediaobj.h>

extern "C" {
#include <dmort.h>
}

// Documented IMediaObject stream flags.
enum DmoInputStreamFlags : DWORD {
  DMO_INPUT_STREAMF_WHOLE_SAMPLES = 0x1,
  DMO_INPUT_STREAMF_SINGLE_SAMPLE_PER_BUFFER = 0x2,
  DMO_INPUT_STREAMF_FIXED_SAMPLE_SIZE = 0x4,
  DMO_INPUT_STREAMF_HOLDS_BUFFERS = 0x8,
};

enum DmoOutputStreamFlags : DWORD {
  DMO_OUTPUT_STREAMF_WHOLE_SAMPLES = 0x1,
  DMO_OUTPUT_STREAMF_SINGLE_SAMPLE_PER_BUFFER = 0x2,
  DMO_OUTPUT_STREAMF_FIXED_SAMPLE_SIZE = 0x4,
  DMO_OUTPUT_STREAMF_DISCARDABLE = 0x8,
  DMO_OUTPUT_STREAMF_OPTIONAL = 0x10,
};
