#pragma once
// The test-only control exports of the NVCUVENC double (nvcuvenc.dll built
// from tests/doubles/nvidia). Tests reach them through GetProcAddress, never
// through an import library; production code never calls them.

#include <windows.h>

#include <cstdint>

extern "C" {

struct TestNvcuvencGpu {
    char name[256];
    int major;  // compute capability
    int minor;
    int clockKHz;
    int multiprocessors;
    uint32_t totalMemoryBytes;
    int maxOffloadLevel;  // -1, 8 or 16
};

// A frame record as NVEncodeFrame received it.
struct TestNvcuvencFrame {
    int encoder;  // serial number of the encoder, from 1
    int width;
    int height;
    int pitch;
    int surfaceFormat;
    int pictureStructure;
    int topFieldFirst;
    int repeatFirstField;
    int progressiveFrame;
    int lastFrame;
    int hasPicture;
};

// No GPUs, callbacks on a worker thread, nothing held, no scripted answers
// or failures, empty logs. Encoders still alive are dropped.
typedef void (*TestNvcuvenc_ResetFunction)();
// Appends a GPU; returns its ordinal.
typedef int (*TestNvcuvenc_AddGpuFunction)(const TestNvcuvencGpu* gpu);
// The n-th call (1-based, or every call with 0) of the entry answers result
// and does nothing else. The entry is a function name, or for the parameter
// calls also "NVSetParamValue:<id>" / "NVGetParamValue:<id>" (counted apart).
typedef void (*TestNvcuvenc_FailCallFunction)(const char* entry, int nthCall, int result);
// 1: each encoder calls back on a worker thread of its own (NVEncodeFrame
// copies the picture and returns; the last frame returns once everything
// before it has been delivered). 0: inside NVEncodeFrame, on the caller's
// thread.
typedef void (*TestNvcuvenc_SetCallbackThreadFunction)(int onWorker);
// While held, the workers take no further picture until released.
typedef void (*TestNvcuvenc_HoldCallbacksFunction)(int hold);
// Lets count more pictures through (-1: all, and no longer held).
typedef void (*TestNvcuvenc_ReleaseCallbacksFunction)(int count);
// While set, a worker stops after each begin-frame call until the next
// release or until its encoder is destroyed (then it goes on: acquire,
// release, end-frame).
typedef void (*TestNvcuvenc_PauseAfterBeginFrameFunction)(int pause);
// The same, after each bitstream buffer a worker acquires (before it writes
// into it).
typedef void (*TestNvcuvenc_PauseAfterAcquireFunction)(int pause);
// Waits until a worker stops after a begin-frame or an acquire; 1 when one did.
typedef int (*TestNvcuvenc_WaitPausedFunction)(int timeoutMs);
// Waits until every worker has delivered what it was given; 1 when idle.
typedef int (*TestNvcuvenc_WaitIdleFunction)(int timeoutMs);
// The answer of NVGetSPSPPS from now on: the bytes (as many as fit) and the
// reported data size (-1: the byte count). Null: the real header again.
typedef void (*TestNvcuvenc_SetSequenceAnswerFunction)(const uint8_t* bytes, int length, int reportedSize);
// The next pictures deliver these bytes, in this order, in place of coded
// ones, with this picture type; frameNumber -1 numbers them as usual.
typedef void (*TestNvcuvenc_QueueAccessUnitFunction)(const uint8_t* bytes, int length, int pictureType,
                                                     int frameNumber);
// Call log (one call per line: the entry name and, for the parameter calls,
// the id and the values) and rule violations (one per line); both return
// the number of bytes the whole text needs and copy what fits.
typedef int (*TestNvcuvenc_GetLogFunction)(char* buffer, int size);
typedef int (*TestNvcuvenc_GetViolationsFunction)(char* buffer, int size);
// Frame records received since the reset, in order; returns the count.
typedef int (*TestNvcuvenc_GetFramesFunction)(TestNvcuvencFrame* frames, int capacity);
typedef int (*TestNvcuvenc_LiveEncodersFunction)();
// Access units the release callback was given since the reset, and those
// dropped because the acquire callback gave no (large enough) buffer.
typedef int (*TestNvcuvenc_DeliveredUnitsFunction)();
typedef int (*TestNvcuvenc_DroppedUnitsFunction)();

}  // extern "C"
