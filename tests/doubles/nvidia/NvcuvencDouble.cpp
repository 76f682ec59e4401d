// A stand-in for the older CUDA H.264 encoder library (nvcuvenc.dll). It
// models one encoder per handle: the codec must be set, the callbacks
// registered and the parameters sent before the hardware encoder is made;
// the encoding parameters are fixed from then on (only the device selection
// may still be sent); pictures need a hardware encoder and a frame record
// that describes a readable picture. What breaks a rule goes to the
// violation list that tests read, and every call goes to the call log.
//
// Pictures are coded by our software encoder (NvEncContent) at the output
// size, so that the engine's streams decode: IDR pictures every IDR period
// (with SPS and PPS), intra pictures between them, in start-code or 4-byte
// length framing as NVVE_CONFIGURE_NALU_FRAMING_TYPE asks. For each picture
// the callbacks come in the order begin-frame, acquire, release, end-frame,
// on a worker thread of the encoder's own (NVEncodeFrame copies the picture
// and returns; the last frame waits until everything is delivered) or
// inside NVEncodeFrame. Destroying an encoder waits for a delivery in
// progress and drops the pictures not begun.

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "NvEncContent.h"
#include "NvcuvencDoubleControl.h"
#include "nvidia/NvcuvencTypes.h"

namespace {

using Bytes = std::vector<uint8_t>;

// One picture on its way to the callbacks. NVEncodeFrame fills it under the state lock; Deliver
// later reads it without the lock, so it owns copies of all its bytes and points at nothing of the
// caller's.
struct Job {
    Bytes accessUnit;  // scripted, or coded from the picture
    Bytes nv12;        // the picture at the output size, when not scripted
    bool scripted = false;
    // Set only for pictures that are coded here. A scripted unit goes out as it was queued, so
    // this stays false for it.
    bool idr = false;
    int pictureType = 2;
    int frameNumber = 0;
};

// State of one handle. Calls reach it through Find under the state lock. Deliver reads the size,
// framing, content and callbacks without that lock.
struct Encoder {
    int serial = 0;
    bool codecSet = false;
    // Values by parameter id, each as 32-bit words. An id that was not sent has no entry, which
    // lets Param tell unset from zero.
    std::map<DWORD, std::vector<int32_t>> params;
    bool callbacksRegistered = false;
    NvcuvencCallbacks callbacks{};
    void* context = nullptr;
    // True once NVCreateHWEncoder got the software encoder configured. From then on
    // NVSetParamValue takes only the device selection.
    bool hardware = false;
    int width = 0, height = 0;
    int framing = 0;
    int idrPeriod = 15;
    Bytes sequenceHeader;  // Annex B
    NvEncContent content;  // used by one thread at a time: the worker, or the caller inline
    // Counts the pictures accepted after the null check, scripted ones included. The IDR rhythm of
    // coded pictures is taken from it.
    int nextFrameNumber = 0;
    // Copied from the state when the hardware encoder is made, so a later
    // TestNvcuvenc_SetCallbackThread leaves this encoder as it is.
    bool onWorker = true;
    // A Win32 thread: its handle is signalled once the thread has left this
    // module's code, so the module can be unloaded after the wait.
    HANDLE worker = nullptr;
    std::deque<Job> jobs;
    bool stopping = false;
    // The worker has taken a job off the queue and is still delivering it. An empty queue alone
    // therefore does not mean that the encoder is done.
    bool busy = false;
    int waiters = 0;  // last-frame calls waiting for the worker
};

// A failure asked for by a test. The entry is a function name, or a name with ":" and a parameter
// id; nthCall counts from 1, and 0 matches every call.
struct Failure {
    std::string entry;
    int nthCall;
    HRESULT result;
};

// An access unit that replaces the coding of one picture. A negative frameNumber keeps the
// encoder's own count.
struct ScriptedUnit {
    Bytes bytes;
    int pictureType;
    int frameNumber;
};

// State shared by all encoders and the control functions, guarded by the mutex. One condition
// variable serves several different waits (worker, last frame, pause, tests), which is why changes
// are announced with notify_all: notify_one could wake a thread whose condition is still false.
struct DoubleState {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<TestNvcuvencGpu> gpus;
    std::map<NVEncoder, std::unique_ptr<Encoder>> encoders;
    std::vector<Failure> failures;
    std::map<std::string, int> callCounts;
    std::string log;
    std::string violations;
    std::vector<TestNvcuvencFrame> frames;
    bool onWorker = true;
    bool hold = false;
    // Deliveries still allowed while hold is set, shared by the workers of all encoders.
    int credits = 0;
    bool pauseAfterBeginFrame = false;
    bool pauseAfterAcquire = false;
    // Number of workers standing in PauseIfAsked at this moment.
    int paused = 0;
    // Raised to let paused workers go. A worker remembers the value it saw on arrival and leaves
    // when it differs, so a release frees those waiting now without switching the pause off for
    // later pictures.
    unsigned pauseGeneration = 0;
    bool haveSequenceAnswer = false;
    Bytes sequenceAnswer;
    // Size that NVGetSPSPPS reports for a scripted answer; -1 reports the true length. It is read
    // only while haveSequenceAnswer is set.
    int reportedSequenceSize = -1;
    std::deque<ScriptedUnit> scripted;
    int delivered = 0;
    // Counts units for which the engine gave no buffer or one too small. Jobs discarded when an
    // encoder is destroyed are not counted here.
    int dropped = 0;
    int nextSerial = 1;
};

// Never destroyed: worker threads may outlive a careless test's engine.
DoubleState& S() {
    // A function-local static is initialised once even when several threads arrive first together.
    static DoubleState* state = new DoubleState;
    return *state;
}

// Adds one line to the violation list. The caller must hold the state lock, since the string is
// shared. Text beyond 299 characters is cut off.
void Violation(const char* format, ...) {
    char text[300];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    S().violations += text;
    S().violations += '\n';
}

// Same rules as Violation: lock held, one line per call. The entry points log before they look at
// scripted failures or arguments, so refused calls appear too.
void Log(const char* format, ...) {
    char text[300];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    S().log += text;
    S().log += '\n';
}

// A scripted failure of the entry (or of the entry with this parameter id).
bool ScriptedFailure(const char* entry, int parameter, HRESULT* result) {
    // Each call counts under the plain name and, with a parameter, also under "name:id". With a
    // failure for the second call of "NVSetParamValue:7", other ids may come in between without
    // using up the count.
    DoubleState& s = S();
    std::vector<std::string> names{entry};
    if (parameter >= 0) names.push_back(std::string(entry) + ":" + std::to_string(parameter));
    bool failed = false;
    for (const std::string& name : names) {
        const int n = ++s.callCounts[name];
        // The search goes on after a hit so that the second name is still counted. The first match
        // wins, and the plain name is looked at before the one with the id.
        for (const Failure& f : s.failures)
            if (!failed && f.entry == name && (f.nthCall == 0 || f.nthCall == n)) {
                *result = f.result;
                failed = true;
            }
    }
    return failed;
}

// Looks the handle up instead of dereferencing it, so a stale or invented handle ends as a
// violation and not as a crash. The caller must hold the state lock.
Encoder* Find(const char* entry, NVEncoder handle) {
    auto it = S().encoders.find(handle);
    if (it == S().encoders.end()) {
        Violation("%s: unknown encoder %p", entry, handle);
        return nullptr;
    }
    return it->second.get();
}

// Number of 32-bit words a parameter takes. NVSetParamValue reads and NVGetParamValue writes this
// many through the caller's pointer, so a wrong count here would touch memory beyond the caller's
// value.
int WordsOf(DWORD parameter) {
    switch (parameter) {
        case NVVE_OUT_SIZE:
        case NVVE_IN_SIZE:
        case NVVE_FRAME_RATE:
            return 2;
        case NVVE_ASPECT_RATIO:
            return 3;
    }
    return 1;
}

// Gives the fallback both for a parameter that was not sent and for a word beyond those stored.
int Param(const Encoder* e, DWORD id, int word, int fallback) {
    auto it = e->params.find(id);
    return it != e->params.end() && static_cast<int>(it->second.size()) > word ? it->second[word] : fallback;
}

// Cuts an Annex B stream into NAL units without their start codes. Bytes ahead of the first start
// code are ignored, and a stream without one gives an empty list.
std::vector<Bytes> SplitNalUnits(const Bytes& bytes) {
    std::vector<Bytes> units;
    std::vector<size_t> starts;
    // Finds the three-byte code 00 00 01. The four-byte form matches at its second byte, which
    // leaves its leading zero at the end of the unit before.
    for (size_t i = 0; i + 3 <= bytes.size(); ++i)
        if (bytes[i] == 0 && bytes[i + 1] == 0 && bytes[i + 2] == 1) starts.push_back(i + 3);
    for (size_t k = 0; k < starts.size(); ++k) {
        // Example: in 00 00 00 01 67 AA 00 00 00 01 68 the units start at 4 and 10. The first end
        // is 10 - 3 = 7, and the loop below takes it back over one zero to 6, which leaves 67 AA.
        // The last unit runs to the end of the data and is not trimmed.
        size_t end = k + 1 < starts.size() ? starts[k + 1] - 3 : bytes.size();
        while (end > starts[k] && k + 1 < starts.size() && bytes[end - 1] == 0) --end;
        units.emplace_back(bytes.begin() + starts[k], bytes.begin() + end);
    }
    return units;
}

// The access unit as the framing type lays it out.
Bytes Frame(const std::vector<Bytes>& units, int framing) {
    Bytes out;
    for (const Bytes& unit : units) {
        if (framing == NVCUVENC_FRAMING_LENGTH_PREFIX) {
            // Big-endian length of the unit alone, without these four bytes: a unit of 300 bytes
            // gets 00 00 01 2C.
            const uint32_t n = static_cast<uint32_t>(unit.size());
            out.insert(out.end(), {uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)});
        } else {
            out.insert(out.end(), {0, 0, 0, 1});
        }
        out.insert(out.end(), unit.begin(), unit.end());
    }
    return out;
}

// The picture of a frame record at the output size, as NV12 of that width.
bool ReadPicture(const NvcuvencFrameParams& f, int width, int height, Bytes* nv12) {
    // The packed formats carry luma and chroma in one plane at two bytes a pixel, so their rows
    // need twice the pitch.
    const bool packed = f.surfaceFormat == NVCUVENC_SURFACE_UYVY || f.surfaceFormat == NVCUVENC_SURFACE_YUY2;
    if (f.surfaceFormat < 0 || f.surfaceFormat > NVCUVENC_SURFACE_IYUV) {
        Violation("NVEncodeFrame: surface format %d", f.surfaceFormat);
        return false;
    }
    // A larger picture is accepted and its top left part is used; there is no scaling. A smaller
    // one, or a pitch shorter than a row, would make the loops below read outside the picture.
    if (f.width < width || f.height < height || f.pitch < (packed ? 2 * f.width : f.width)) {
        Violation("NVEncodeFrame: a %dx%d picture of pitch %d for an output of %dx%d", f.width, f.height, f.pitch,
                  width, height);
        return false;
    }
    // NV12 takes 1.5 bytes a pixel: a full luma plane, then interleaved U and V at half height.
    // NVCreateHWEncoder has refused odd sizes, so the halves come out exact.
    nv12->assign(static_cast<size_t>(width) * height * 3 / 2, 0);
    uint8_t* y = nv12->data();
    uint8_t* uv = y + static_cast<size_t>(width) * height;
    const uint8_t* p = f.picture;
    // Plane offsets use the height of the record, not the output height, because the chroma
    // follows the last row of the source picture. The size_t also keeps the products from being
    // worked out in int.
    const size_t pitch = static_cast<size_t>(f.pitch), rows = static_cast<size_t>(f.height);
    for (int row = 0; row < height; ++row) {
        const uint8_t* line = p + row * pitch;
        for (int x = 0; x < width; ++x) {
            switch (f.surfaceFormat) {
                case NVCUVENC_SURFACE_UYVY:
                    // UYVY stores U Y V Y, so luma sits on the odd bytes: pixel 3 is byte 7. In
                    // YUY2 the same pixel is byte 6.
                    y[row * width + x] = line[2 * x + 1];
                    break;
                case NVCUVENC_SURFACE_YUY2:
                    y[row * width + x] = line[2 * x];
                    break;
                default:
                    y[row * width + x] = line[x];
                    break;
            }
        }
    }
    // The planar formats have chroma planes of half the pitch and half the rows. With pitch 2048
    // and 1088 rows the first plane starts at 2228224 and the second 1024 * 544 = 557056 bytes
    // later.
    const size_t chromaPitch = pitch / 2, chromaRows = rows / 2;
    for (int row = 0; row < height / 2; ++row) {
        for (int x = 0; x < width / 2; ++x) {
            uint8_t u = 0, v = 0;
            switch (f.surfaceFormat) {
                case NVCUVENC_SURFACE_UYVY: {
                    // These formats have chroma for every row and NV12 for every second one, so
                    // the odd rows are skipped rather than averaged. Four bytes hold one U and V
                    // pair for two pixels.
                    const uint8_t* line = p + 2 * row * pitch;  // chroma of the even rows
                    u = line[4 * x];
                    v = line[4 * x + 2];
                    break;
                }
                case NVCUVENC_SURFACE_YUY2: {
                    const uint8_t* line = p + 2 * row * pitch;
                    u = line[4 * x + 1];
                    v = line[4 * x + 3];
                    break;
                }
                case NVCUVENC_SURFACE_NV12: {
                    const uint8_t* line = p + pitch * rows + row * pitch;
                    u = line[2 * x];
                    v = line[2 * x + 1];
                    break;
                }
                case NVCUVENC_SURFACE_YV12:
                    // YV12 has the V plane first. The default case, IYUV, has the same layout with
                    // U first.
                    v = p[pitch * rows + row * chromaPitch + x];
                    u = p[pitch * rows + chromaPitch * chromaRows + row * chromaPitch + x];
                    break;
                default:
                    u = p[pitch * rows + row * chromaPitch + x];
                    v = p[pitch * rows + chromaPitch * chromaRows + row * chromaPitch + x];
                    break;
            }
            uv[row * width + 2 * x] = u;
            uv[row * width + 2 * x + 1] = v;
        }
    }
    return true;
}

// Stops a worker while the test asks for it, until the next release or until
// its encoder is destroyed.
void PauseIfAsked(Encoder* e, bool DoubleState::*pause) {
    std::unique_lock<std::mutex> lock(S().mutex);
    // With the encoder already stopping there must be no pause, or StopWorker would wait for a
    // thread that waits for the test.
    if (!(S().*pause) || e->stopping) return;
    const unsigned generation = S().pauseGeneration;
    ++S().paused;
    // Wakes a test that sits in TestNvcuvenc_WaitPaused.
    S().changed.notify_all();
    S().changed.wait(lock, [&] { return e->stopping || S().pauseGeneration != generation; });
    --S().paused;
}

// Codes (unless scripted) and hands one picture back through the callbacks.
// Called without the state lock: the callbacks take the engine's locks.
void Deliver(Encoder* e, Job& job, bool onWorker) {
    // Coding comes before the first callback. If it fails, the engine sees nothing of this
    // picture, not even a begin-frame, and only a violation is left.
    if (!job.scripted) {
        Bytes coded;
        if (!e->content.Code(job.nv12.data(), static_cast<uint32_t>(e->width), job.idr, &coded)) {
            std::lock_guard<std::mutex> lock(S().mutex);
            Violation("NVEncodeFrame: the software encoder could not code a %dx%d picture", e->width, e->height);
            return;
        }
        std::vector<Bytes> units;
        for (Bytes& unit : SplitNalUnits(coded)) {
            const int type = unit.empty() ? 0 : unit[0] & 0x1F;
            // Types 7 and 8 are SPS and PPS. They stay only in IDR pictures, so the coder may put
            // them in front of any picture without changing what the engine gets.
            if ((type == 7 || type == 8) && !job.idr) continue;
            units.push_back(std::move(unit));
        }
        job.accessUnit = Frame(units, e->framing);
    }
    const NvcuvencBeginFrameInfo begin = {job.frameNumber, job.pictureType};
    e->callbacks.beginFrame(&begin, e->context);
    // Pauses apply only to the worker. Inline, the thread that would stop is the one inside
    // NVEncodeFrame.
    if (onWorker) PauseIfAsked(e, &DoubleState::pauseAfterBeginFrame);
    int size = 0;
    unsigned char* buffer = e->callbacks.acquireBitstream(&size, e->context);
    if (onWorker && buffer) PauseIfAsked(e, &DoubleState::pauseAfterAcquire);
    const int bytes = static_cast<int>(job.accessUnit.size());
    // Without a large enough buffer nothing is written and releaseBitstream is not called, but
    // end-frame below still follows, so each begin-frame gets its end-frame.
    if (!buffer || size < bytes) {
        std::lock_guard<std::mutex> lock(S().mutex);
        ++S().dropped;
    } else {
        memcpy(buffer, job.accessUnit.data(), job.accessUnit.size());
        e->callbacks.releaseBitstream(bytes, buffer, e->context);
        // Taken only after the callback has returned. Held across it, the lock would block any
        // encoder call that the engine makes from inside or waits for on another thread.
        std::lock_guard<std::mutex> lock(S().mutex);
        ++S().delivered;
    }
    const NvcuvencEndFrameInfo end = {job.frameNumber, job.pictureType};
    e->callbacks.endFrame(&end, e->context);
}

void WorkerLoop(Encoder* e) {
    DoubleState& s = S();
    std::unique_lock<std::mutex> lock(s.mutex);
    for (;;) {
        // Stopping counts even while callbacks are held or the queue is empty, so an encoder can
        // be destroyed under a hold.
        s.changed.wait(lock, [&] { return e->stopping || (!e->jobs.empty() && (!s.hold || s.credits > 0)); });
        // Checked before the queue, which is how pictures not yet begun are dropped: they stay in
        // jobs and go with the encoder.
        if (e->stopping) return;
        Job job = std::move(e->jobs.front());
        e->jobs.pop_front();
        if (s.hold) --s.credits;
        // Set under the same lock that removed the job. Otherwise a last-frame call could see an
        // empty queue and no work while this picture is still undelivered.
        e->busy = true;
        lock.unlock();
        Deliver(e, job, true);
        lock.lock();
        e->busy = false;
        // Tells last-frame calls and TestNvcuvenc_WaitIdle that the encoder may be idle now.
        s.changed.notify_all();
    }
}

DWORD WINAPI WorkerThread(void* encoder) {
    WorkerLoop(static_cast<Encoder*>(encoder));
    return 0;
}

// Ends the worker and waits until nobody looks at the encoder any more.
// The encoder (with the software encoder's threads) must go before this
// module can be unloaded.
void StopWorker(Encoder* e, std::unique_lock<std::mutex>& lock) {
    e->stopping = true;
    // Reaches the worker in its queue wait or in a pause, and the last-frame calls, all of which
    // test the stopping flag.
    S().changed.notify_all();
    if (e->worker) {
        HANDLE worker = e->worker;
        // Cleared before the lock is let go, so that the handle is waited for and closed once.
        e->worker = nullptr;
        // The worker needs this lock to see the flag and to finish its delivery; waiting for it
        // with the lock held would deadlock.
        lock.unlock();
        WaitForSingleObject(worker, INFINITE);  // waits for a delivery in progress, and so for the engine's callbacks
        CloseHandle(worker);
        lock.lock();
    }
    // A last-frame call that was woken still has to lower waiters through the encoder pointer. The
    // encoder may be deleted only after that.
    S().changed.wait(lock, [e] { return e->waiters == 0; });
}

}  // namespace

extern "C" {

HRESULT __stdcall NVCreateEncoder(NVEncoder* encoder) {
    DoubleState& s = S();
    std::unique_lock<std::mutex> lock(s.mutex);
    Log("NVCreateEncoder");
    HRESULT scripted = S_OK;
    if (ScriptedFailure("NVCreateEncoder", -1, &scripted)) return scripted;
    if (!encoder) return E_POINTER;
    auto e = std::make_unique<Encoder>();
    e->serial = s.nextSerial++;
    // The handle is a made-up number, not an address: serial 1 gives 0xC0DE0010 and serial 2 gives
    // 0xC0DE0020. It only works as a key of the encoder map.
    NVEncoder handle = reinterpret_cast<NVEncoder>(static_cast<uintptr_t>(0xC0DE0000u + 16u * e->serial));
    s.encoders[handle] = std::move(e);
    *encoder = handle;
    return S_OK;
}

HRESULT __stdcall NVDestroyEncoder(NVEncoder handle) {
    DoubleState& s = S();
    std::unique_lock<std::mutex> lock(s.mutex);
    Log("NVDestroyEncoder");
    HRESULT scripted = S_OK;
    if (ScriptedFailure("NVDestroyEncoder", -1, &scripted)) return scripted;
    auto it = s.encoders.find(handle);
    if (it == s.encoders.end()) {
        Violation("NVDestroyEncoder: unknown encoder %p", handle);
        return E_INVALIDARG;
    }
    std::unique_ptr<Encoder> e = std::move(it->second);
    // Out of the map before StopWorker lets the lock go, so calls that come in meanwhile find an
    // unknown encoder and not one that is being taken down.
    s.encoders.erase(it);
    StopWorker(e.get(), lock);
    // The encoder's destructor, with the software encoder in it, runs without the state lock so
    // that other calls need not wait for it.
    lock.unlock();
    e.reset();
    return S_OK;
}

HRESULT __stdcall NVSetCodec(NVEncoder handle, DWORD codec) {
    DoubleState& s = S();
    std::unique_lock<std::mutex> lock(s.mutex);
    Log("NVSetCodec %u", static_cast<unsigned>(codec));
    HRESULT scripted = S_OK;
    if (ScriptedFailure("NVSetCodec", -1, &scripted)) return scripted;
    Encoder* e = Find("NVSetCodec", handle);
    if (!e) return E_INVALIDARG;
    if (codec != NV_CODEC_TYPE_H264) {
        Violation("NVSetCodec: codec %u", static_cast<unsigned>(codec));
        return E_INVALIDARG;
    }
    e->codecSet = true;
    return S_OK;
}

HRESULT __stdcall NVSetParamValue(NVEncoder handle, DWORD parameter, void* value) {
    DoubleState& s = S();
    std::unique_lock<std::mutex> lock(s.mutex);
    const int words = WordsOf(parameter);
    // A null value is logged as zeros and refused further down, so the call is in the log and
    // counts for scripted failures as well.
    std::vector<int32_t> values(words, 0);
    if (value) memcpy(values.data(), value, sizeof(int32_t) * words);
    std::string line = "NVSetParamValue " + std::to_string(parameter);
    for (int32_t v : values) line += " " + std::to_string(v);
    Log("%s", line.c_str());
    HRESULT scripted = S_OK;
    if (ScriptedFailure("NVSetParamValue", static_cast<int>(parameter), &scripted)) return scripted;
    Encoder* e = Find("NVSetParamValue", handle);
    if (!e) return E_INVALIDARG;
    if (!value) {
        Violation("NVSetParamValue(%u): no value", static_cast<unsigned>(parameter));
        return E_POINTER;
    }
    // Recorded, but the value is still stored and the call can succeed. A test sees this mistake
    // only in the violation list.
    if (!e->codecSet) Violation("NVSetParamValue(%u) before NVSetCodec", static_cast<unsigned>(parameter));
    // The device selection is checked against the GPUs added by the test and skips the check for
    // an existing hardware encoder. With two GPUs, 0 and 1 are accepted.
    if (parameter == NVVE_FORCE_GPU_SELECTION) {
        if (values[0] < 0 || values[0] >= static_cast<int>(s.gpus.size())) {
            Violation("NVSetParamValue(NVVE_FORCE_GPU_SELECTION): no GPU %d", values[0]);
            return E_INVALIDARG;
        }
    } else if (e->hardware) {
        Violation("NVSetParamValue(%u) after NVCreateHWEncoder", static_cast<unsigned>(parameter));
        return E_FAIL;
    }
    if (parameter == NVVE_FRAME_RATE && values[1] == 0) Violation("NVVE_FRAME_RATE %d/0", values[0]);
    e->params[parameter] = values;
    return S_OK;
}

HRESULT __stdcall NVGetParamValue(NVEncoder handle, DWORD parameter, void* value) {
    DoubleState& s = S();
    std::unique_lock<std::mutex> lock(s.mutex);
    Log("NVGetParamValue %u", static_cast<unsigned>(parameter));
    HRESULT scripted = S_OK;
    if (ScriptedFailure("NVGetParamValue", static_cast<int>(parameter), &scripted)) return scripted;
    Encoder* e = Find("NVGetParamValue", handle);
    if (!e) return E_INVALIDARG;
    if (!value) return E_POINTER;
    if (parameter == NVVE_GET_GPU_COUNT) {
        *static_cast<int32_t*>(value) = static_cast<int32_t>(s.gpus.size());
        return S_OK;
    }
    if (parameter == NVVE_GET_GPU_ATTRIBUTES) {
        NvcuvencGpuAttributes* a = static_cast<NvcuvencGpuAttributes*>(value);
        // The ordinal is input and output of the same structure, so it has to be read before the
        // memset clears it.
        const int ordinal = a->ordinal;
        if (ordinal < 0 || ordinal >= static_cast<int>(s.gpus.size())) return E_INVALIDARG;
        const TestNvcuvencGpu& g = s.gpus[ordinal];
        memset(a, 0, sizeof(*a));
        a->ordinal = ordinal;
        memcpy(a->name, g.name, sizeof(a->name));
        a->totalMemoryBytes = g.totalMemoryBytes;
        a->major = g.major;
        a->minor = g.minor;
        a->clockRateKHz = g.clockKHz;
        a->multiprocessors = g.multiprocessors;
        a->maxOffloadLevel = g.maxOffloadLevel;
        return S_OK;
    }
    const int words = WordsOf(parameter);
    // A parameter that was not sent reads as 0, not as the default that NVCreateHWEncoder would
    // use for it.
    for (int w = 0; w < words; ++w) static_cast<int32_t*>(value)[w] = Param(e, parameter, w, 0);
    return S_OK;
}

HRESULT __stdcall NVRegisterCB(NVEncoder handle, NvcuvencCallbacks callbacks, void* context) {
    DoubleState& s = S();
    std::unique_lock<std::mutex> lock(s.mutex);
    Log("NVRegisterCB");
    HRESULT scripted = S_OK;
    if (ScriptedFailure("NVRegisterCB", -1, &scripted)) return scripted;
    Encoder* e = Find("NVRegisterCB", handle);
    if (!e) return E_INVALIDARG;
    // A late registration is noted and still takes effect; only a missing callback is refused.
    if (e->hardware) Violation("NVRegisterCB after NVCreateHWEncoder");
    if (!callbacks.acquireBitstream || !callbacks.releaseBitstream || !callbacks.beginFrame || !callbacks.endFrame) {
        Violation("NVRegisterCB: a callback is missing");
        return E_POINTER;
    }
    e->callbacks = callbacks;
    e->context = context;
    e->callbacksRegistered = true;
    return S_OK;
}

HRESULT __stdcall NVCreateHWEncoder(NVEncoder handle) {
    DoubleState& s = S();
    std::unique_lock<std::mutex> lock(s.mutex);
    Log("NVCreateHWEncoder");
    HRESULT scripted = S_OK;
    if (ScriptedFailure("NVCreateHWEncoder", -1, &scripted)) return scripted;
    Encoder* e = Find("NVCreateHWEncoder", handle);
    if (!e) return E_INVALIDARG;
    if (e->hardware) {
        Violation("NVCreateHWEncoder: the hardware encoder exists already");
        return E_FAIL;
    }
    if (!e->codecSet || !e->callbacksRegistered) {
        Violation("NVCreateHWEncoder without %s", e->codecSet ? "callbacks" : "a codec");
        return E_FAIL;
    }
    e->width = Param(e, NVVE_OUT_SIZE, 0, 0);
    e->height = Param(e, NVVE_OUT_SIZE, 1, 0);
    // The OR of the two sizes has its lowest bit set if either is odd, so 1280x721 is refused. The
    // 4:2:0 chroma needs both to be even.
    if (e->width <= 0 || e->height <= 0 || (e->width | e->height) & 1) {
        Violation("NVCreateHWEncoder: output size %dx%d", e->width, e->height);
        return E_FAIL;
    }
    e->framing = Param(e, NVVE_CONFIGURE_NALU_FRAMING_TYPE, 0, 0);
    e->idrPeriod = Param(e, NVVE_IDR_PERIOD, 0, 15);
    // Only the low byte counts: the default 0xFF4D gives 0x4D = 77. Any low byte other than 66
    // ends up as 77, so 100 does too.
    const int profile = (Param(e, NVVE_PROFILE_LEVEL, 0, 0xFF4D) & 0xFF) == 66 ? 66 : 77;
    // The intra QP parameter is used only when the rate control type is 0, and is limited to 1..50
    // with 28 if unset. Other types code at a fixed 26, whatever bit rate was asked for.
    const int qp = Param(e, NVVE_RC_TYPE, 0, 0) == 0 ? std::min(50, std::max(1, Param(e, NVVE_QP_LEVEL_INTRA, 0, 28))) : 26;
    if (!e->content.Configure(e->width, e->height, profile, qp) || !e->content.SequenceHeader(&e->sequenceHeader)) {
        Violation("NVCreateHWEncoder: the software encoder refused %dx%d", e->width, e->height);
        return E_FAIL;
    }
    // Reached only after every check, so a refused call leaves the parameters open to change and
    // can be repeated.
    e->hardware = true;
    e->onWorker = s.onWorker;
    if (e->onWorker) {
        e->worker = CreateThread(nullptr, 0, WorkerThread, e, 0, nullptr);
        if (!e->worker) {
            Violation("NVCreateHWEncoder: no worker thread");
            return E_OUTOFMEMORY;
        }
    }
    return S_OK;
}

HRESULT __stdcall NVEncodeFrame(NVEncoder handle, NvcuvencFrameParams* frame, DWORD flags, void* data) {
    DoubleState& s = S();
    std::unique_lock<std::mutex> lock(s.mutex);
    Log(frame && frame->lastFrame ? "NVEncodeFrame last" : "NVEncodeFrame");
    HRESULT scripted = S_OK;
    if (ScriptedFailure("NVEncodeFrame", -1, &scripted)) return scripted;
    Encoder* e = Find("NVEncodeFrame", handle);
    if (!e) return E_INVALIDARG;
    if (!frame) return E_POINTER;
    if (flags != 0 || data) Violation("NVEncodeFrame: flags %u, data %p", static_cast<unsigned>(flags), data);
    TestNvcuvencFrame record = {e->serial,          frame->width,           frame->height,
                                frame->pitch,       frame->surfaceFormat,   frame->pictureStructure,
                                frame->topFieldFirst, frame->repeatFirstField, frame->progressiveFrame,
                                frame->lastFrame,   frame->picture != nullptr};
    // Recorded ahead of the remaining checks, so tests also find the records of calls that are
    // refused below.
    s.frames.push_back(record);
    if (!e->hardware) {
        Violation("NVEncodeFrame without a hardware encoder");
        return E_FAIL;
    }
    // The last frame carries no picture to code; one given with it is ignored. Inline encoders
    // have delivered everything by now and return at once.
    if (frame->lastFrame) {
        if (e->onWorker) {
            ++e->waiters;
            // While a test holds the callbacks this blocks until it lets them go or the encoder is
            // destroyed.
            s.changed.wait(lock, [&] { return e->stopping || (e->jobs.empty() && !e->busy); });
            --e->waiters;
            // StopWorker may be waiting for waiters to reach zero.
            s.changed.notify_all();
        }
        return S_OK;
    }
    if (!frame->picture) {
        Violation("NVEncodeFrame: no picture");
        return E_POINTER;
    }
    if (frame->pictureStructure < NVCUVENC_PICTURE_TOP_FIELD || frame->pictureStructure > NVCUVENC_PICTURE_FRAME)
        Violation("NVEncodeFrame: picture structure %d", frame->pictureStructure);

    Job job;
    // Taken before the picture is read, so a picture that ReadPicture refuses still uses up a
    // number.
    job.frameNumber = e->nextFrameNumber++;
    // The script queue belongs to the state, not to an encoder: whichever encoder gets the next
    // picture takes the next unit. The picture itself is then not read or checked.
    if (!s.scripted.empty()) {
        ScriptedUnit unit = std::move(s.scripted.front());
        s.scripted.pop_front();
        job.scripted = true;
        job.accessUnit = std::move(unit.bytes);
        job.pictureType = unit.pictureType;
        if (unit.frameNumber >= 0) job.frameNumber = unit.frameNumber;
    } else {
        // Copies the pixels while the caller waits, so the picture memory can be reused as soon as
        // NVEncodeFrame returns.
        if (!ReadPicture(*frame, e->width, e->height, &job.nv12)) return E_INVALIDARG;
        // With a period of 15, frames 0, 15 and 30 are IDR pictures. Testing for 1 or less first
        // also keeps a period of 0 out of the modulo.
        job.idr = e->idrPeriod <= 1 || job.frameNumber % e->idrPeriod == 0;
        job.pictureType = job.idr ? NVCUVENC_PICTURE_TYPE_SYNC : 2;
    }
    if (e->onWorker) {
        e->jobs.push_back(std::move(job));
        s.changed.notify_all();
        return S_OK;
    }
    // Deliver takes the lock itself, and std::mutex cannot be locked twice by one thread. The
    // callbacks may also call back into this library.
    lock.unlock();
    Deliver(e, job, false);
    return S_OK;
}

HRESULT __stdcall NVGetSPSPPS(NVEncoder handle, unsigned char* buffer, int bufferSize, int* dataSize) {
    DoubleState& s = S();
    std::unique_lock<std::mutex> lock(s.mutex);
    Log("NVGetSPSPPS %d", bufferSize);
    HRESULT scripted = S_OK;
    if (ScriptedFailure("NVGetSPSPPS", -1, &scripted)) return scripted;
    Encoder* e = Find("NVGetSPSPPS", handle);
    if (!e) return E_INVALIDARG;
    if (!dataSize) return E_POINTER;
    Bytes answer;
    // A scripted answer also goes out when there is no hardware encoder yet.
    if (s.haveSequenceAnswer) {
        answer = s.sequenceAnswer;
    } else {
        if (!e->hardware) {
            Violation("NVGetSPSPPS without a hardware encoder");
            return E_FAIL;
        }
        for (const Bytes& unit : SplitNalUnits(e->sequenceHeader)) {
            // Each unit follows a two-byte big-endian length, whatever framing the pictures use:
            // 22 bytes are announced as 00 16.
            answer.push_back(static_cast<uint8_t>(unit.size() >> 8));
            answer.push_back(static_cast<uint8_t>(unit.size()));
            answer.insert(answer.end(), unit.begin(), unit.end());
        }
    }
    *dataSize = s.haveSequenceAnswer && s.reportedSequenceSize != -1 ? s.reportedSequenceSize
                                                                     : static_cast<int>(answer.size());
    // The size has been reported already, so a caller can ask with a null buffer first. A real
    // answer that does not fit leaves the buffer untouched and still returns S_OK.
    if (buffer && bufferSize > 0) {
        // A scripted answer is written as far as it fits; the real one only whole.
        const size_t n = s.haveSequenceAnswer ? std::min(answer.size(), static_cast<size_t>(bufferSize))
                                              : (answer.size() <= static_cast<size_t>(bufferSize) ? answer.size() : 0);
        memcpy(buffer, answer.data(), n);
    }
    return S_OK;
}

// ---- control -------------------------------------------------------------

void TestNvcuvenc_Reset() {
    DoubleState& s = S();
    std::unique_lock<std::mutex> lock(s.mutex);
    // StopWorker lets the lock go and the map may change meanwhile, so each round starts again
    // from begin() instead of keeping an iterator.
    while (!s.encoders.empty()) {
        std::unique_ptr<Encoder> e = std::move(s.encoders.begin()->second);
        s.encoders.erase(s.encoders.begin());
        StopWorker(e.get(), lock);
        lock.unlock();
        e.reset();
        lock.lock();
    }
    // Cleared after the encoders are gone, since their last callbacks can still add to the log,
    // the violations and the counters.
    s.gpus.clear();
    s.failures.clear();
    s.callCounts.clear();
    s.log.clear();
    s.violations.clear();
    s.frames.clear();
    s.onWorker = true;
    s.hold = false;
    s.credits = 0;
    s.pauseAfterBeginFrame = false;
    s.pauseAfterAcquire = false;
    s.haveSequenceAnswer = false;
    s.sequenceAnswer.clear();
    s.scripted.clear();
    s.delivered = s.dropped = 0;
    // Serials restart, so the handles of the next test repeat those of the one before.
    s.nextSerial = 1;
}

int TestNvcuvenc_AddGpu(const TestNvcuvencGpu* gpu) {
    std::lock_guard<std::mutex> lock(S().mutex);
    S().gpus.push_back(*gpu);
    // The index returned is the ordinal that the device selection and the GPU attributes use.
    return static_cast<int>(S().gpus.size()) - 1;
}

void TestNvcuvenc_FailCall(const char* entry, int nthCall, int result) {
    std::lock_guard<std::mutex> lock(S().mutex);
    // nthCall is compared with call counts that run since the last reset, not since this request.
    // If the entry was called twice already, the next call is number 3.
    S().failures.push_back(Failure{entry, nthCall, static_cast<HRESULT>(result)});
}

void TestNvcuvenc_SetCallbackThread(int onWorker) {
    std::lock_guard<std::mutex> lock(S().mutex);
    S().onWorker = onWorker != 0;
}

void TestNvcuvenc_HoldCallbacks(int hold) {
    std::lock_guard<std::mutex> lock(S().mutex);
    S().hold = hold != 0;
    // Old credits are dropped in both directions, so a new hold starts with nothing allowed
    // through.
    S().credits = 0;
    S().changed.notify_all();
}

void TestNvcuvenc_ReleaseCallbacks(int count) {
    std::lock_guard<std::mutex> lock(S().mutex);
    // A negative count ends the hold and both pauses for good. Otherwise the count adds credits,
    // and the modes stay on.
    if (count < 0) {
        S().hold = false;
        S().pauseAfterBeginFrame = false;
        S().pauseAfterAcquire = false;
    } else {
        S().credits += count;
    }
    // Done for any count. With a count of 0 a paused worker moves on, up to the next pause point,
    // and no further held picture is let through.
    ++S().pauseGeneration;
    S().changed.notify_all();
}

void TestNvcuvenc_PauseAfterBeginFrame(int pause) {
    std::lock_guard<std::mutex> lock(S().mutex);
    S().pauseAfterBeginFrame = pause != 0;
    // Switching this pause off also frees a worker that stands at the other pause point, because
    // both share one generation.
    if (!pause) ++S().pauseGeneration;
    S().changed.notify_all();
}

void TestNvcuvenc_PauseAfterAcquire(int pause) {
    std::lock_guard<std::mutex> lock(S().mutex);
    S().pauseAfterAcquire = pause != 0;
    if (!pause) ++S().pauseGeneration;
    S().changed.notify_all();
}

int TestNvcuvenc_WaitPaused(int timeoutMs) {
    std::unique_lock<std::mutex> lock(S().mutex);
    // Returns 1 at once if a worker is paused already, and 0 when the time runs out.
    return S().changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [] { return S().paused > 0; }) ? 1 : 0;
}

int TestNvcuvenc_WaitIdle(int timeoutMs) {
    std::unique_lock<std::mutex> lock(S().mutex);
    // Idle means that no encoder in the map has a queued or running job. Pictures kept back by a
    // hold count as work, so the wait then runs into its timeout and returns 0.
    return S().changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                [] {
                                    for (const auto& entry : S().encoders)
                                        if (!entry.second->jobs.empty() || entry.second->busy) return false;
                                    return true;
                                })
               ? 1
               : 0;
}

void TestNvcuvenc_SetSequenceAnswer(const uint8_t* bytes, int length, int reportedSize) {
    std::lock_guard<std::mutex> lock(S().mutex);
    S().haveSequenceAnswer = bytes != nullptr;
    // Null bytes switch the scripted answer off and leave an empty one; the length is then not
    // used.
    S().sequenceAnswer.assign(bytes, bytes ? bytes + length : bytes);
    S().reportedSequenceSize = reportedSize;
}

void TestNvcuvenc_QueueAccessUnit(const uint8_t* bytes, int length, int pictureType, int frameNumber) {
    std::lock_guard<std::mutex> lock(S().mutex);
    // The bytes are copied and later handed out unchanged. Deliver adds no framing, so the test
    // must supply them in the layout it wants the engine to see.
    S().scripted.push_back(ScriptedUnit{Bytes(bytes, bytes + length), pictureType, frameNumber});
}

int TestNvcuvenc_GetLog(char* buffer, int size) {
    std::lock_guard<std::mutex> lock(S().mutex);
    // The result includes the closing zero and does not depend on the buffer, so a call with a
    // null buffer tells how much to allocate.
    const int needed = static_cast<int>(S().log.size()) + 1;
    if (buffer && size > 0) {
        // Cuts the text to fit and keeps room for the zero: "abc" in a buffer of 3 gives "ab", and
        // the result is still 4.
        const int n = std::min(needed - 1, size - 1);
        memcpy(buffer, S().log.data(), n);
        buffer[n] = 0;
    }
    return needed;
}

int TestNvcuvenc_GetViolations(char* buffer, int size) {
    std::lock_guard<std::mutex> lock(S().mutex);
    // Same contract as TestNvcuvenc_GetLog. An empty list gives 1, the closing zero alone.
    const int needed = static_cast<int>(S().violations.size()) + 1;
    if (buffer && size > 0) {
        const int n = std::min(needed - 1, size - 1);
        memcpy(buffer, S().violations.data(), n);
        buffer[n] = 0;
    }
    return needed;
}

int TestNvcuvenc_GetFrames(TestNvcuvencFrame* frames, int capacity) {
    std::lock_guard<std::mutex> lock(S().mutex);
    const int n = static_cast<int>(S().frames.size());
    for (int i = 0; frames && i < n && i < capacity; ++i) frames[i] = S().frames[i];
    // The number recorded, not the number copied, so it can be larger than the capacity.
    return n;
}

int TestNvcuvenc_LiveEncoders() {
    std::lock_guard<std::mutex> lock(S().mutex);
    // An encoder leaves the map at the start of its destruction, so one whose worker is still
    // finishing is no longer counted.
    return static_cast<int>(S().encoders.size());
}

int TestNvcuvenc_DeliveredUnits() {
    std::lock_guard<std::mutex> lock(S().mutex);
    // Units handed over through releaseBitstream by all encoders since the last reset, scripted
    // ones included.
    return S().delivered;
}

int TestNvcuvenc_DroppedUnits() {
    std::lock_guard<std::mutex> lock(S().mutex);
    return S().dropped;
}

}  // extern "C"
