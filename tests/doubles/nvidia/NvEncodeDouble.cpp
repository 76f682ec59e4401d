// A stand-in for the NVENC library (nvEncodeAPI.dll, API 5.0). It models one
// encoder per session: every record's version word and fields are checked,
// every call must come on a session whose CUDA context is alive (asked of
// the CUDA double), buffers and events must be registered before use, and
// what breaks a rule is written to the violation list that tests read.
//
// Pictures are coded by our software encoder (NvEncContent), in coding
// order: with B frames the pictures between two anchors are held back
// (NV_ENC_ERR_NEED_MORE_INPUT) and coded after the next anchor. Coded
// pictures fill the output buffers in the order the buffers were submitted,
// as one access unit each: a delimiter, SPS and PPS before IDR pictures, the
// slices. Completions happen at once, or wait while the test holds them. The
// end-of-stream picture completes after everything submitted before it.

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "NvEncContent.h"
#include "NvidiaDoubleControl.h"
#include "nvidia/NvEncodeApi.h"

namespace {

// What CHECK_VERSION answers for a record whose version word is not the expected one.
const NVENCSTATUS kStatusInvalidVersion = 15;

// An NV12 surface owned by its session's inputs map. CodedPicture keeps bare pointers to it, so
// DestroyInputBuffer must clear those before it frees the surface. The locked flag spans
// LockInputBuffer to UnlockInputBuffer.
struct InputBuffer {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t pitch = 0;
    std::vector<uint8_t> data;
    bool locked = false;
};

// An output buffer that goes round a cycle: EncodePicture marks it submitted, Complete fills it
// and marks it complete, LockBitstream insists on complete, and UnlockBitstream clears all three
// flags for the next use. size is the capacity, used the length of the access unit it holds.
struct Bitstream {
    uint32_t size = 0;
    std::vector<uint8_t> data;
    uint32_t used = 0;
    bool submitted = false;  // handed to a picture, not yet unlocked after its completion
    bool complete = false;
    bool locked = false;
    NV_ENC_PIC_TYPE pictureType = NV_ENC_PIC_TYPE_P;
    uint64_t timeStamp = 0;
};

// A picture in coding order, coded when its output buffer completes (so
// that completions a test holds and then drops cost nothing).
struct CodedPicture {
    InputBuffer* input;  // null once the buffer is destroyed
    NV_ENC_PIC_TYPE type;
    uint64_t timeStamp;
};

// A B picture waiting for its anchor.
struct HeldPicture {
    NV_ENC_INPUT_PTR input;
    uint64_t timeStamp;
};

struct Session;

// An output buffer that waits for its picture, or the end-of-stream event.
struct Completion {
    // A bare pointer, so a session's completions must leave the queue (DropSession) before the
    // session is freed.
    Session* session;
    Bitstream* bitstream;  // null for the end-of-stream event
    HANDLE event;
    CodedPicture picture;
};

// Everything one open encoder owns. The maps are keyed by the handles given to the caller, and the
// unique_ptr values keep each object at a fixed address, so the queues can point to them. A
// picture goes to waitingPictures directly, or by way of held if it is a B picture, and meets its
// output buffer in QueueCompletions.
struct Session {
    void* device = nullptr;
    bool initialised = false;
    NV_ENC_INITIALIZE_PARAMS init{};
    NV_ENC_CONFIG config{};
    std::map<NV_ENC_INPUT_PTR, std::unique_ptr<InputBuffer>> inputs;
    std::map<NV_ENC_OUTPUT_PTR, std::unique_ptr<Bitstream>> bitstreams;
    std::set<HANDLE> events;
    NvEncContent content;
    // Distance of the next picture from the last IDR picture, which itself is at 0. Both the IDR
    // period and the pattern of B pictures are counted from it.
    uint32_t picturesSinceIdr = 0;
    bool firstPicture = true;
    // Entries keep the input handle instead of a pointer, so a buffer destroyed in the meantime
    // shows up as a failed lookup in CodeHeldPictures.
    std::vector<HeldPicture> held;
    // A B picture takes its slot here at once but reaches waitingPictures only after its anchor,
    // so this queue can be the longer one.
    std::deque<std::pair<Bitstream*, HANDLE>> waitingSlots;  // submission order
    std::deque<CodedPicture> waitingPictures;                // coding order
};

// A failure that a test has scripted. nthCall counts from 1; 0 stands for every call of the entry.
struct Failure {
    std::string entry;
    int nthCall;
    NVENCSTATUS status;
};

// Process-wide state shared by all sessions and the control functions. Each entry point takes the
// mutex first; the helpers below take no lock and rely on their caller holding it.
struct EncoderState {
    std::recursive_mutex mutex;
    std::vector<GUID> codecs{NV_ENC_CODEC_H264_GUID};
    std::map<void*, std::unique_ptr<Session>> sessions;
    std::vector<Failure> failures;
    // Calls by entry name, counted across all sessions since the last reset; scripted failures are
    // matched against these numbers.
    std::map<std::string, int> callCounts;
    std::vector<std::string> log;
    std::vector<std::string> violations;
    std::vector<TestNvEncPicture> pictures;
    std::deque<Completion> completions;  // in completion order
    bool holdCompletions = false;
    // Length that GetSequenceParams pads its header to; at 0 the header stays as the encoder wrote
    // it.
    int sequenceHeaderSize = 0;
    bool haveInit = false;
    NV_ENC_INITIALIZE_PARAMS lastInit{};
    NV_ENC_CONFIG lastConfig{};
    // TestNvEnc_Reset leaves this running, so a handle kept from before a reset does not match an
    // object created after it.
    int nextHandle = 1;
};

// Built on first use, so it exists whichever entry point or control function is called first.
EncoderState& State() {
    static EncoderState state;
    return state;
}

// Records a broken rule and nothing more: whether the call also fails is up to the caller. Text
// beyond 255 characters is cut.
void Violation(const char* format, ...) {
    char text[256];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    State().violations.push_back(text);
}

// Makes an opaque number, not an address: it can be looked up in the maps but must not be
// dereferenced. The tag shows the kind and the shared counter keeps handles distinct: a session
// opened first gets 0x5E000010, and an input buffer created next gets 0x1B000020.
void* NewHandle(uint32_t tag) {
    return reinterpret_cast<void*>(static_cast<uintptr_t>(tag) + 16u * static_cast<uintptr_t>(State().nextHandle++));
}

// GetModuleHandleW finds the CUDA double only if the process has already loaded it. If the module
// or its export is missing, the context counts as dead.
bool ContextAlive(void* context) {
    typedef int (*IsAlive)(void*);
    HMODULE cuda = GetModuleHandleW(L"nvcuda.dll");
    IsAlive isAlive = cuda ? reinterpret_cast<IsAlive>(reinterpret_cast<void*>(GetProcAddress(cuda, "TestCuda_IsContextAlive")))
                           : nullptr;
    return isAlive && isAlive(context);
}

// Logs the call and answers a scripted failure, if one applies.
bool ScriptedFailure(const char* entry, NVENCSTATUS* status) {
    EncoderState& s = State();
    s.log.push_back(entry);
    // The call is logged and counted even when it is about to fail by script, so the first call is
    // number 1 and a failed call still uses up its number.
    const int n = ++s.callCounts[entry];
    // The first match in the order of registration decides. An entry stays in the list after it
    // matched, which is what lets nthCall 0 fail each call.
    for (const Failure& f : s.failures) {
        if (f.entry == entry && (f.nthCall == 0 || f.nthCall == n)) {
            *status = f.status;
            return true;
        }
    }
    return false;
}

// The session of a call, checked: it exists and its CUDA context lives.
Session* FindSession(const char* entry, void* encoder) {
    EncoderState& s = State();
    auto it = s.sessions.find(encoder);
    if (it == s.sessions.end()) {
        Violation("%s: unknown session %p", entry, encoder);
        return nullptr;
    }
    // A dead context is recorded, but the session is still returned and the call goes on. Only an
    // unknown handle stops the call here.
    if (!ContextAlive(it->second->device))
        Violation("%s: the session's CUDA context %p is no longer alive", entry, it->second->device);
    return it->second.get();
}

// Opens an entry point. The names s, lock and scripted land in the function's own scope, so the
// mutex stays held until it returns. A scripted failure returns before any argument is looked at,
// leaving nothing changed but the log and the call count.
#define ENTER(entry)                                               \
    EncoderState& s = State();                                     \
    std::lock_guard<std::recursive_mutex> lock(s.mutex);           \
    NVENCSTATUS scripted = NV_ENC_SUCCESS;                         \
    if (ScriptedFailure(entry, &scripted)) return scripted;

// ENTER plus the session lookup. It is a macro because it has to return from the calling function
// and leave session declared there. A null or already destroyed encoder handle is not in the map
// and ends the call with NV_ENC_ERR_INVALID_PTR.
#define ENTER_SESSION(entry, encoder)                               \
    ENTER(entry)                                                    \
    Session* session = FindSession(entry, encoder);                 \
    if (!session) return NV_ENC_ERR_INVALID_PTR;

// Reads through the record, so the null check must come before it. A mismatch is recorded and ends
// the call.
#define CHECK_VERSION(entry, record, expected)                                                     \
    if ((record)->version != (expected)) {                                                         \
        Violation("%s: version 0x%08X, expected 0x%08X", entry, (record)->version, (expected));   \
        return kStatusInvalidVersion;                                                              \
    }

// Compares against the list that TestNvEnc_SetCodecs can replace; with an empty list no codec is
// accepted by the calls that check it.
bool Offered(const GUID& codec) {
    for (const GUID& g : State().codecs)
        if (IsEqualGUID(g, codec)) return true;
    return false;
}

// AppendUnit writes this four-byte form before each unit, whichever start code length the encoder
// used.
const uint8_t kStartCode[4] = {0, 0, 0, 1};

// NAL units of an Annex B access unit, start codes dropped.
std::vector<std::vector<uint8_t>> SplitNalUnits(const std::vector<uint8_t>& bytes) {
    // Notes the position after each 00 00 01 and cuts there; bytes before the first start code are
    // dropped. For 00 00 00 01 67 AA 00 00 00 01 68 the starts are 4 and 10. The first unit ends
    // at 10 - 3 = 7, loses the zero at index 6 and becomes 67 AA; the second is 68.
    std::vector<std::vector<uint8_t>> units;
    std::vector<size_t> starts;
    // Written as i + 3 <= size because size - 3 would wrap round for fewer than three bytes.
    for (size_t i = 0; i + 3 <= bytes.size(); ++i)
        if (bytes[i] == 0 && bytes[i + 1] == 0 && bytes[i + 2] == 1) starts.push_back(i + 3);
    for (size_t k = 0; k < starts.size(); ++k) {
        // Only a unit with another one behind it is trimmed: the zero before its end belongs to
        // the next start code, since a NAL unit does not end in a zero byte. The last unit runs to
        // the end of the input.
        size_t end = k + 1 < starts.size() ? starts[k + 1] - 3 : bytes.size();
        while (end > starts[k] && k + 1 < starts.size() && bytes[end - 1] == 0) --end;  // 4-byte start code
        units.emplace_back(bytes.begin() + starts[k], bytes.begin() + end);
    }
    return units;
}

void AppendUnit(std::vector<uint8_t>* out, const std::vector<uint8_t>& unit) {
    out->insert(out->end(), kStartCode, kStartCode + 4);
    out->insert(out->end(), unit.begin(), unit.end());
}

// Codes one picture into an access unit as NVENC lays it out.
bool CodePicture(Session* session, const CodedPicture& picture, std::vector<uint8_t>* accessUnit) {
    // The encoder's output is taken apart and rebuilt, so that the delimiter, the parameter sets
    // and the start codes follow the session's configuration and the picture type. On failure
    // accessUnit is left as it came, which in Complete means empty.
    std::vector<uint8_t> coded;
    const InputBuffer* input = picture.input;
    if (!session->content.Code(input->data.data(), input->pitch, picture.type == NV_ENC_PIC_TYPE_IDR, &coded)) {
        Violation("nvEncEncodePicture: the software encoder could not code a %ux%u picture", input->width,
                  input->height);
        return false;
    }
    accessUnit->clear();
    const std::vector<uint8_t> delimiter{0x09, picture.type == NV_ENC_PIC_TYPE_IDR ? uint8_t(0x10) : uint8_t(0x30)};
    if (session->config.h264Config.outputAUD) AppendUnit(accessUnit, delimiter);
    for (const std::vector<uint8_t>& unit : SplitNalUnits(coded)) {
        // The low five bits of the header byte are the NAL type: 0x67 & 0x1F is 7 (SPS), 0x68
        // gives 8 (PPS).
        const int nalType = unit.empty() ? 0 : unit[0] & 0x1F;
        // A delimiter from the encoder is dropped, so outputAUD alone decides whether the access
        // unit has one, and it cannot have two.
        if (nalType == 9) continue;
        if ((nalType == 7 || nalType == 8) && picture.type != NV_ENC_PIC_TYPE_IDR) continue;
        AppendUnit(accessUnit, unit);
    }
    return true;
}

// Carries out one completion, including the coding itself. The buffer is filled and marked
// complete before the event is set, because the event tells the waiting thread that it may lock
// the bitstream. Without a bitstream nothing is coded and only the event is set; without an input
// the buffer completes with zero bytes.
void Complete(Completion& c) {
    std::vector<uint8_t> accessUnit;
    if (c.bitstream && c.picture.input) CodePicture(c.session, c.picture, &accessUnit);
    if (c.bitstream) {
        Bitstream* b = c.bitstream;
        const size_t n = accessUnit.size();
        if (n > b->size) Violation("nvEncEncodePicture: a %u-byte access unit does not fit a %u-byte bitstream buffer",
                                   static_cast<unsigned>(n), b->size);
        // An access unit that is too large is cut to the capacity after the violation: 70000 bytes
        // in a 65536-byte buffer leave used at 65536.
        b->used = static_cast<uint32_t>(std::min<size_t>(n, b->size));
        std::copy(accessUnit.begin(), accessUnit.begin() + b->used, b->data.begin());
        b->pictureType = c.picture.type;
        b->timeStamp = c.picture.timeStamp;
        b->complete = true;
    }
    if (c.event) SetEvent(c.event);
}

// A negative limit runs the whole queue, 0 runs nothing, and a positive one is the most that will
// run. Each entry leaves the queue before it is carried out.
void RunCompletions(int limit) {
    EncoderState& s = State();
    while (!s.completions.empty() && limit != 0) {
        Completion c = std::move(s.completions.front());
        s.completions.pop_front();
        Complete(c);
        if (limit > 0) --limit;
    }
}

// Pairs coded pictures with waiting output buffers, in order.
void QueueCompletions(Session* session) {
    // Slots are in submission order and pictures in coding order, so a buffer may receive another
    // picture than the one it was submitted with. With frameIntervalP 3 the pictures I0 B1 B2 P3
    // bring slots 0 to 3 and are coded I0 P3 B1 B2: P3 fills slot 1, B1 slot 2 and B2 slot 3. The
    // time stamp travels with the picture, so the reader can tell.
    EncoderState& s = State();
    while (!session->waitingSlots.empty() && !session->waitingPictures.empty()) {
        Completion c{session, session->waitingSlots.front().first, session->waitingSlots.front().second,
                     std::move(session->waitingPictures.front())};
        session->waitingSlots.pop_front();
        session->waitingPictures.pop_front();
        s.completions.push_back(std::move(c));
    }
    // While a test holds completions the pairs stay queued until TestNvEnc_ReleaseCompletions or
    // the end of the hold runs them.
    if (!s.holdCompletions) RunCompletions(-1);
}

// Held B pictures follow now, in submission order.
void CodeHeldPictures(Session* session, NV_ENC_PIC_TYPE type) {
    // The caller picks the type: B after an anchor has been queued, P where no later anchor can
    // serve them, that is before an IDR picture or at the end of the stream.
    for (const HeldPicture& h : session->held) {
        auto it = session->inputs.find(h.input);
        if (it == session->inputs.end()) {
            Violation("nvEncEncodePicture: the input buffer of a held picture was destroyed before it was coded");
            continue;
        }
        session->waitingPictures.push_back(CodedPicture{it->second.get(), type, h.timeStamp});
    }
    session->held.clear();
}

// Removes the session's completions without running them: their pictures are not coded and their
// events are not set. The queue is shared, so entries of other sessions stay in order.
void DropSession(Session* session) {
    EncoderState& s = State();
    s.completions.erase(std::remove_if(s.completions.begin(), s.completions.end(),
                                       [session](const Completion& c) { return c.session == session; }),
                        s.completions.end());
}

}  // namespace

extern "C" {

// Opens a session that must still pass InitializeEncoder before it takes pictures. A wrong device
// type or a dead context is refused, while a wrong API version or a set reserved field is recorded
// and the session opens all the same. The handle is written only on success.
static NVENCSTATUS NVENCAPI OpenEncodeSessionEx(NV_ENC_OPEN_ENCODE_SESSION_EX_PARAMS* params, void** encoder) {
    ENTER("nvEncOpenEncodeSessionEx");
    if (!params || !encoder) return NV_ENC_ERR_INVALID_PTR;
    CHECK_VERSION("nvEncOpenEncodeSessionEx", params, NV_ENC_OPEN_ENCODE_SESSION_EX_PARAMS_VER);
    if (params->deviceType != NV_ENC_DEVICE_TYPE_CUDA) {
        Violation("nvEncOpenEncodeSessionEx: device type %d", params->deviceType);
        return NV_ENC_ERR_INVALID_PARAM;
    }
    if (params->apiVersion != NVENCAPI_VERSION) Violation("nvEncOpenEncodeSessionEx: API version %u", params->apiVersion);
    if (params->reserved) Violation("nvEncOpenEncodeSessionEx: reserved field set");
    if (!params->device || !ContextAlive(params->device)) {
        Violation("nvEncOpenEncodeSessionEx: device %p is not a live CUDA context", params->device);
        return NV_ENC_ERR_INVALID_ENCODERDEVICE;
    }
    auto session = std::make_unique<Session>();
    session->device = params->device;
    void* handle = NewHandle(0x5E000000u);
    s.sessions[handle] = std::move(session);
    *encoder = handle;
    return NV_ENC_SUCCESS;
}

static NVENCSTATUS NVENCAPI GetEncodeGUIDCount(void* encoder, uint32_t* count) {
    ENTER_SESSION("nvEncGetEncodeGUIDCount", encoder);
    if (!count) return NV_ENC_ERR_INVALID_PTR;
    *count = static_cast<uint32_t>(s.codecs.size());
    return NV_ENC_SUCCESS;
}

static NVENCSTATUS NVENCAPI GetEncodeGUIDs(void* encoder, GUID* guids, uint32_t arraySize, uint32_t* count) {
    ENTER_SESSION("nvEncGetEncodeGUIDs", encoder);
    if (!guids || !count) return NV_ENC_ERR_INVALID_PTR;
    // Writes no more than the array holds and reports the number written, which can be lower than
    // what GetEncodeGUIDCount answers.
    const uint32_t n = std::min<uint32_t>(arraySize, static_cast<uint32_t>(s.codecs.size()));
    for (uint32_t i = 0; i < n; ++i) guids[i] = s.codecs[i];
    *count = n;
    return NV_ENC_SUCCESS;
}

// The count of 2 is the length of the offered array in GetInputFormats; the two must change
// together.
static NVENCSTATUS NVENCAPI GetInputFormatCount(void* encoder, GUID codec, uint32_t* count) {
    ENTER_SESSION("nvEncGetInputFormatCount", encoder);
    if (!count) return NV_ENC_ERR_INVALID_PTR;
    if (!Offered(codec)) return NV_ENC_ERR_INVALID_PARAM;
    *count = 2;
    return NV_ENC_SUCCESS;
}

static NVENCSTATUS NVENCAPI GetInputFormats(void* encoder, GUID codec, NV_ENC_BUFFER_FORMAT* formats,
                                            uint32_t arraySize, uint32_t* count) {
    ENTER_SESSION("nvEncGetInputFormats", encoder);
    if (!formats || !count) return NV_ENC_ERR_INVALID_PTR;
    if (!Offered(codec)) return NV_ENC_ERR_INVALID_PARAM;
    // CreateInputBuffer accepts only the NV12 entry. The second gives the caller a list in which
    // it has to look for the format it wants.
    const NV_ENC_BUFFER_FORMAT offered[2] = {NV_ENC_BUFFER_FORMAT_NV12_PL, static_cast<NV_ENC_BUFFER_FORMAT>(0x100)};
    const uint32_t n = std::min<uint32_t>(arraySize, 2);
    for (uint32_t i = 0; i < n; ++i) formats[i] = offered[i];
    *count = n;
    return NV_ENC_SUCCESS;
}

// Both the outer record and the nested presetCfg need their version words set by the caller.
// Fields that are not assigned below keep what the caller had in them.
static NVENCSTATUS NVENCAPI GetEncodePresetConfig(void* encoder, GUID codec, GUID preset, NV_ENC_PRESET_CONFIG* config) {
    ENTER_SESSION("nvEncGetEncodePresetConfig", encoder);
    if (!config) return NV_ENC_ERR_INVALID_PTR;
    CHECK_VERSION("nvEncGetEncodePresetConfig", config, NV_ENC_PRESET_CONFIG_VER);
    CHECK_VERSION("nvEncGetEncodePresetConfig (presetCfg)", &config->presetCfg, NV_ENC_CONFIG_VER);
    if (!Offered(codec) || !IsEqualGUID(preset, NV_ENC_PRESET_DEFAULT_GUID)) return NV_ENC_ERR_INVALID_PARAM;
    // The preset's own choices, distinct from anything the engine asks for.
    NV_ENC_CONFIG& c = config->presetCfg;
    c.profileGUID = NV_ENC_H264_PROFILE_HIGH_GUID;
    c.gopLength = 30;
    c.frameIntervalP = 1;
    c.frameFieldMode = NV_ENC_PARAMS_FRAME_FIELD_MODE_FRAME;
    c.mvPrecision = static_cast<NV_ENC_MV_PRECISION>(1);
    c.rcParams.rateControlMode = static_cast<NV_ENC_PARAMS_RC_MODE>(1);
    // In the order inter P, inter B, intra, so the intra QP is 25.
    c.rcParams.constQP = NV_ENC_QP{28, 31, 25};
    c.rcParams.averageBitRate = 4000000;
    c.rcParams.maxBitRate = 6000000;
    c.rcParams.vbvBufferSize = 1000000;
    c.rcParams.vbvInitialDelay = 500000;
    // EncodePicture places IDR pictures by idrPeriod; gopLength has no effect on its decisions.
    c.h264Config.idrPeriod = 30;
    c.h264Config.entropyCodingMode = 1;  // the preset's CABAC
    c.h264Config.chromaFormatIDC = 0;
    return NV_ENC_SUCCESS;
}

// Checks everything first, then configures the software encoder, and writes the session's state
// last. A refused call therefore leaves the session uninitialised and the caller may try again;
// after a success a second call is refused.
static NVENCSTATUS NVENCAPI InitializeEncoder(void* encoder, NV_ENC_INITIALIZE_PARAMS* params) {
    ENTER_SESSION("nvEncInitializeEncoder", encoder);
    if (!params || !params->encodeConfig) return NV_ENC_ERR_INVALID_PTR;
    CHECK_VERSION("nvEncInitializeEncoder", params, NV_ENC_INITIALIZE_PARAMS_VER);
    CHECK_VERSION("nvEncInitializeEncoder (encodeConfig)", params->encodeConfig, NV_ENC_CONFIG_VER);
    if (session->initialised) {
        Violation("nvEncInitializeEncoder: the session's encoder is already initialised");
        return NV_ENC_ERR_INVALID_CALL;
    }
    const NV_ENC_CONFIG& c = *params->encodeConfig;
    if (!Offered(params->encodeGUID) || !IsEqualGUID(params->presetGUID, NV_ENC_PRESET_DEFAULT_GUID))
        return NV_ENC_ERR_INVALID_PARAM;
    // The maximum size must be at least the coded size in both directions; equal is enough.
    if (params->encodeWidth == 0 || params->encodeHeight == 0 || (params->encodeWidth & 1) ||
        params->maxEncodeWidth < params->encodeWidth || params->maxEncodeHeight < params->encodeHeight) {
        Violation("nvEncInitializeEncoder: size %ux%u (maximum %ux%u)", params->encodeWidth, params->encodeHeight,
                  params->maxEncodeWidth, params->maxEncodeHeight);
        return NV_ENC_ERR_INVALID_PARAM;
    }
    if (params->frameRateNum == 0 || params->frameRateDen == 0) {
        Violation("nvEncInitializeEncoder: frame rate %u/%u", params->frameRateNum, params->frameRateDen);
        return NV_ENC_ERR_INVALID_PARAM;
    }
    // Recorded only. The session is still set up, and goes on to work with events and with picture
    // types decided in EncodePicture.
    if (params->enableEncodeAsync != 1 || params->enablePTD != 1)
        Violation("nvEncInitializeEncoder: this model codes asynchronously with picture type decision only");
    if (c.frameIntervalP < 1) {
        Violation("nvEncInitializeEncoder: frameIntervalP %d, gopLength %u", c.frameIntervalP, c.gopLength);
        return NV_ENC_ERR_INVALID_PARAM;
    }
    // Anything but Baseline is coded as Main (77), including the High profile that the preset
    // suggests.
    const int profile = IsEqualGUID(c.profileGUID, NV_ENC_H264_PROFILE_BASELINE_GUID) ? 66 : 77;
    // The intra QP counts because the content encoder codes each picture as intra. Rate control
    // modes other than constant QP get 26. The clamp below keeps the value within 1 to 50: 0
    // becomes 1 and 51 becomes 50.
    const int qp = c.rcParams.rateControlMode == NV_ENC_PARAMS_RC_CONSTQP ? static_cast<int>(c.rcParams.constQP.qpIntra) : 26;
    if (!session->content.Configure(static_cast<int>(params->encodeWidth), static_cast<int>(params->encodeHeight),
                                    profile, std::max(1, std::min(qp, 50)))) {
        Violation("nvEncInitializeEncoder: the software encoder refuses %ux%u", params->encodeWidth,
                  params->encodeHeight);
        return NV_ENC_ERR_INVALID_PARAM;
    }
    session->init = *params;
    session->config = c;
    // The copied record still points to the caller's configuration, which need not outlive the
    // call, so it is turned to the session's own copy.
    session->init.encodeConfig = &session->config;
    session->initialised = true;
    session->firstPicture = true;
    // The latest successful initialisation of any session. It is kept outside the session, so
    // TestNvEnc_GetInitializeParams can answer after the session is gone; the configuration is
    // copied separately into lastConfig.
    s.haveInit = true;
    s.lastInit = *params;
    s.lastConfig = c;
    return NV_ENC_SUCCESS;
}

static NVENCSTATUS NVENCAPI CreateInputBuffer(void* encoder, NV_ENC_CREATE_INPUT_BUFFER* params) {
    ENTER_SESSION("nvEncCreateInputBuffer", encoder);
    if (!params) return NV_ENC_ERR_INVALID_PTR;
    CHECK_VERSION("nvEncCreateInputBuffer", params, NV_ENC_CREATE_INPUT_BUFFER_VER);
    // Recorded only; the buffer is created all the same.
    if (!session->initialised) Violation("nvEncCreateInputBuffer: before nvEncInitializeEncoder");
    if (params->memoryHeap != NV_ENC_MEMORY_HEAP_SYSMEM_CACHED || params->bufferFmt != NV_ENC_BUFFER_FORMAT_NV12_PL ||
        params->width == 0 || params->height == 0 || (params->width & 1) || (params->height & 1)) {
        Violation("nvEncCreateInputBuffer: heap %d, format %d, %ux%u", params->memoryHeap, params->bufferFmt,
                  params->width, params->height);
        return NV_ENC_ERR_INVALID_PARAM;
    }
    auto buffer = std::make_unique<InputBuffer>();
    buffer->width = params->width;
    buffer->height = params->height;
    // Rounds up to a multiple of 256: 1920 becomes 2048, while 1280 stays 1280. Callers have to
    // step rows by the pitch that LockInputBuffer reports.
    buffer->pitch = (params->width + 255) & ~255u;  // wider than the picture, as hardware surfaces are
    // Luma rows plus half as many chroma rows, all of the full pitch: 1920x1080 takes 2048 * 1080
    // * 3 / 2 = 3317760 bytes.
    buffer->data.assign(static_cast<size_t>(buffer->pitch) * params->height * 3 / 2, 0x11);
    void* handle = NewHandle(0x1B000000u);
    session->inputs[handle] = std::move(buffer);
    params->inputBuffer = handle;
    return NV_ENC_SUCCESS;
}

// A locked buffer, or one whose B picture is still held, is recorded as a violation but destroyed
// anyway. The held entry stays, and CodeHeldPictures reports it again when it cannot find the
// handle.
static NVENCSTATUS NVENCAPI DestroyInputBuffer(void* encoder, NV_ENC_INPUT_PTR buffer) {
    ENTER_SESSION("nvEncDestroyInputBuffer", encoder);
    auto it = session->inputs.find(buffer);
    if (it == session->inputs.end()) {
        Violation("nvEncDestroyInputBuffer: unknown buffer %p", buffer);
        return NV_ENC_ERR_INVALID_PTR;
    }
    if (it->second->locked) Violation("nvEncDestroyInputBuffer: the buffer is locked");
    for (const HeldPicture& h : session->held)
        if (h.input == buffer) Violation("nvEncDestroyInputBuffer: the buffer's picture is still held");
    // Pictures not yet completed lose their content (a test that holds
    // completions across a restart drops them this way).
    InputBuffer* gone = it->second.get();
    for (CodedPicture& p : session->waitingPictures)
        if (p.input == gone) p.input = nullptr;
    for (Completion& c : s.completions)
        if (c.picture.input == gone) c.picture.input = nullptr;
    // Must come last: the loops above need the address to find and clear the pointers that would
    // otherwise outlive the buffer.
    session->inputs.erase(it);
    return NV_ENC_SUCCESS;
}

// May be called before InitializeEncoder without a violation, unlike CreateInputBuffer. The size
// given is the capacity that Complete later checks access units against.
static NVENCSTATUS NVENCAPI CreateBitstreamBuffer(void* encoder, NV_ENC_CREATE_BITSTREAM_BUFFER* params) {
    ENTER_SESSION("nvEncCreateBitstreamBuffer", encoder);
    if (!params) return NV_ENC_ERR_INVALID_PTR;
    CHECK_VERSION("nvEncCreateBitstreamBuffer", params, NV_ENC_CREATE_BITSTREAM_BUFFER_VER);
    if (params->memoryHeap != NV_ENC_MEMORY_HEAP_SYSMEM_CACHED || params->size == 0) {
        Violation("nvEncCreateBitstreamBuffer: heap %d, size %u", params->memoryHeap, params->size);
        return NV_ENC_ERR_INVALID_PARAM;
    }
    auto buffer = std::make_unique<Bitstream>();
    buffer->size = params->size;
    buffer->data.assign(params->size, 0);
    void* handle = NewHandle(0x2B000000u);
    session->bitstreams[handle] = std::move(buffer);
    params->bitstreamBuffer = handle;
    return NV_ENC_SUCCESS;
}

static NVENCSTATUS NVENCAPI DestroyBitstreamBuffer(void* encoder, NV_ENC_OUTPUT_PTR buffer) {
    ENTER_SESSION("nvEncDestroyBitstreamBuffer", encoder);
    auto it = session->bitstreams.find(buffer);
    if (it == session->bitstreams.end()) {
        Violation("nvEncDestroyBitstreamBuffer: unknown buffer %p", buffer);
        return NV_ENC_ERR_INVALID_PTR;
    }
    if (it->second->locked) Violation("nvEncDestroyBitstreamBuffer: the buffer is locked");
    Bitstream* b = it->second.get();
    // The slot stays in the queue with a null buffer. Removing it would shift all later pictures
    // to the wrong output buffers, and its event is still to be set.
    for (auto& slot : session->waitingSlots)
        if (slot.first == b) slot.first = nullptr;  // its picture, when coded, goes nowhere
    for (Completion& c : s.completions)
        if (c.bitstream == b) c.bitstream = nullptr;
    session->bitstreams.erase(it);
    return NV_ENC_SUCCESS;
}

// The events form a set: a second registration is recorded and adds nothing, so a single
// unregistration removes the event. EncodePicture accepts only events registered on the same
// session.
static NVENCSTATUS NVENCAPI RegisterAsyncEvent(void* encoder, NV_ENC_EVENT_PARAMS* params) {
    ENTER_SESSION("nvEncRegisterAsyncEvent", encoder);
    if (!params) return NV_ENC_ERR_INVALID_PTR;
    CHECK_VERSION("nvEncRegisterAsyncEvent", params, NV_ENC_EVENT_PARAMS_VER);
    if (!params->completionEvent) return NV_ENC_ERR_INVALID_PARAM;
    if (!session->events.insert(params->completionEvent).second)
        Violation("nvEncRegisterAsyncEvent: event %p registered twice", params->completionEvent);
    return NV_ENC_SUCCESS;
}

static NVENCSTATUS NVENCAPI UnregisterAsyncEvent(void* encoder, NV_ENC_EVENT_PARAMS* params) {
    ENTER_SESSION("nvEncUnregisterAsyncEvent", encoder);
    if (!params) return NV_ENC_ERR_INVALID_PTR;
    CHECK_VERSION("nvEncUnregisterAsyncEvent", params, NV_ENC_EVENT_PARAMS_VER);
    if (!session->events.erase(params->completionEvent)) {
        Violation("nvEncUnregisterAsyncEvent: event %p is not registered", params->completionEvent);
        return NV_ENC_ERR_INVALID_PARAM;
    }
    // Completions still to come no longer signal it: its handle may be
    // closed and reused.
    for (auto& slot : session->waitingSlots)
        if (slot.second == params->completionEvent) slot.second = nullptr;
    // The completion queue holds entries of all sessions, and another one may have registered the
    // same event, so the session is compared too. The completion itself stays and still fills its
    // buffer.
    for (Completion& c : s.completions)
        if (c.session == session && c.event == params->completionEvent) c.event = nullptr;
    return NV_ENC_SUCCESS;
}

// Checks the call, decides the picture type in submission order, then queues the output slot and
// the picture separately. Unless completions are held, pictures that become ready are coded before
// the call returns.
static NVENCSTATUS NVENCAPI EncodePicture(void* encoder, NV_ENC_PIC_PARAMS* params) {
    ENTER_SESSION("nvEncEncodePicture", encoder);
    if (!params) return NV_ENC_ERR_INVALID_PTR;
    CHECK_VERSION("nvEncEncodePicture", params, NV_ENC_PIC_PARAMS_VER);
    if (!session->initialised) {
        Violation("nvEncEncodePicture: before nvEncInitializeEncoder");
        return NV_ENC_ERR_INVALID_CALL;
    }
    if (!params->completionEvent || !session->events.count(params->completionEvent)) {
        Violation("nvEncEncodePicture: completion event %p is not registered", params->completionEvent);
        return NV_ENC_ERR_INVALID_PARAM;
    }
    // The end-of-stream picture needs a registered event but no buffers. No later anchor is
    // assumed, so held B pictures are coded as P. Nothing marks the session as ended, and further
    // pictures are accepted after it.
    if (params->encodePicFlags & NV_ENC_PIC_FLAG_EOS) {
        if (params->inputBuffer || params->outputBitstream)
            Violation("nvEncEncodePicture: the end-of-stream picture carries buffers");
        CodeHeldPictures(session, NV_ENC_PIC_TYPE_P);
        // Has to run before the event is queued, so that the last pictures complete ahead of it.
        QueueCompletions(session);
        // The event follows everything submitted before it.
        s.completions.push_back(Completion{session, nullptr, params->completionEvent, CodedPicture{nullptr, NV_ENC_PIC_TYPE_P, 0}});
        if (!s.holdCompletions) RunCompletions(-1);
        return NV_ENC_SUCCESS;
    }

    auto input = session->inputs.find(params->inputBuffer);
    auto output = session->bitstreams.find(params->outputBitstream);
    if (input == session->inputs.end() || output == session->bitstreams.end()) {
        Violation("nvEncEncodePicture: unknown input %p or output %p", params->inputBuffer, params->outputBitstream);
        return NV_ENC_ERR_INVALID_PTR;
    }
    // This check and the four after it record what is wrong and let the picture through.
    if (input->second->locked) Violation("nvEncEncodePicture: the input buffer is still locked");
    if (output->second->submitted) Violation("nvEncEncodePicture: the bitstream buffer is already in use");
    if (params->inputWidth != session->init.encodeWidth || params->inputHeight != session->init.encodeHeight)
        Violation("nvEncEncodePicture: input %ux%u, encoder %ux%u", params->inputWidth, params->inputHeight,
                  session->init.encodeWidth, session->init.encodeHeight);
    if (params->bufferFmt != NV_ENC_BUFFER_FORMAT_NV12_PL) Violation("nvEncEncodePicture: buffer format %d", params->bufferFmt);
    // The field mode matters only for this check; the content encoder gets a whole frame in either
    // case.
    const bool fieldMode = session->config.frameFieldMode == NV_ENC_PARAMS_FRAME_FIELD_MODE_FIELD;
    if (params->pictureStruct != (fieldMode ? NV_ENC_PIC_STRUCT_FIELD_TOP_BOTTOM : NV_ENC_PIC_STRUCT_FRAME))
        Violation("nvEncEncodePicture: picture structure %d in %s mode", params->pictureStruct, fieldMode ? "field" : "frame");

    // Picture type decision.
    // An IDR period of 0 is infinite: only the first picture is IDR.
    const uint32_t idrPeriod = session->config.h264Config.idrPeriod;
    // With an idrPeriod of 30 and nothing forced, pictures 0, 30 and 60 are IDR: the counter
    // reaches 30 once picture 29 is taken.
    const bool idr = session->firstPicture || (params->encodePicFlags & NV_ENC_PIC_FLAG_FORCEIDR) ||
                     (idrPeriod != 0 && session->picturesSinceIdr >= idrPeriod);
    if (idr) session->picturesSinceIdr = 0;
    const uint32_t position = session->picturesSinceIdr++;
    session->firstPicture = false;
    const int interval = session->config.frameIntervalP;
    // With an interval of 3, positions 0 to 6 give IDR B B P B B P; an interval of 1 gives no B
    // pictures. A forced IDR picture sets the position back to 0 and so restarts the pattern.
    const bool isB = !idr && interval > 1 && position % static_cast<uint32_t>(interval) != 0;
    const NV_ENC_PIC_TYPE type = idr ? NV_ENC_PIC_TYPE_IDR : isB ? NV_ENC_PIC_TYPE_B : NV_ENC_PIC_TYPE_P;
    // Recorded in submission order with the type decided here. A B picture that is later coded as
    // P for want of an anchor stays B in this list, while its bitstream reports P.
    s.pictures.push_back(TestNvEncPicture{params->inputWidth, params->inputHeight, params->encodePicFlags,
                                          static_cast<uint32_t>(params->pictureStruct), params->inputTimeStamp, type});

    // Set before QueueCompletions, which may complete this very buffer at once; clearing complete
    // afterwards would lose that result.
    output->second->submitted = true;
    output->second->complete = false;
    // B pictures take a slot too, so a call answered with NV_ENC_ERR_NEED_MORE_INPUT has still
    // used up its output buffer and its event.
    session->waitingSlots.emplace_back(output->second.get(), params->completionEvent);
    if (isB) {
        session->held.push_back(HeldPicture{params->inputBuffer, params->inputTimeStamp});
        return NV_ENC_ERR_NEED_MORE_INPUT;
    }
    // An IDR picture closes what is held before it; an anchor codes first,
    // then the pictures it was held for.
    if (idr) CodeHeldPictures(session, NV_ENC_PIC_TYPE_P);
    session->waitingPictures.push_back(CodedPicture{input->second.get(), type, params->inputTimeStamp});
    // For an IDR picture the list is already empty at this point, so this only acts after a P
    // anchor.
    CodeHeldPictures(session, NV_ENC_PIC_TYPE_B);
    QueueCompletions(session);
    return NV_ENC_SUCCESS;
}

// Does not wait: a buffer that is not complete is an error, so the caller has to wait for the
// completion event first. A second lock is recorded but succeeds.
static NVENCSTATUS NVENCAPI LockBitstream(void* encoder, NV_ENC_LOCK_BITSTREAM* params) {
    ENTER_SESSION("nvEncLockBitstream", encoder);
    if (!params) return NV_ENC_ERR_INVALID_PTR;
    CHECK_VERSION("nvEncLockBitstream", params, NV_ENC_LOCK_BITSTREAM_VER);
    if (params->doNotWait != 0) Violation("nvEncLockBitstream: doNotWait %u", params->doNotWait);
    auto it = session->bitstreams.find(params->outputBitstream);
    if (it == session->bitstreams.end()) {
        Violation("nvEncLockBitstream: unknown buffer %p", params->outputBitstream);
        return NV_ENC_ERR_INVALID_PTR;
    }
    Bitstream* b = it->second.get();
    if (!b->complete) {
        Violation("nvEncLockBitstream: the buffer holds no finished picture");
        return NV_ENC_ERR_GENERIC;
    }
    if (b->locked) Violation("nvEncLockBitstream: the buffer is already locked");
    b->locked = true;
    // Points into the buffer itself, with no copy made. The pointer lasts until the buffer is
    // destroyed, but the bytes may change once it is unlocked and submitted again.
    params->bitstreamBufferPtr = b->data.data();
    params->bitstreamSizeInBytes = b->used;
    params->pictureType = b->pictureType;
    params->outputTimeStamp = b->timeStamp;
    return NV_ENC_SUCCESS;
}

// Ends the buffer's cycle. Until this call, submitting the buffer again is recorded as a
// violation.
static NVENCSTATUS NVENCAPI UnlockBitstream(void* encoder, NV_ENC_OUTPUT_PTR buffer) {
    ENTER_SESSION("nvEncUnlockBitstream", encoder);
    auto it = session->bitstreams.find(buffer);
    if (it == session->bitstreams.end() || !it->second->locked) {
        Violation("nvEncUnlockBitstream: buffer %p is not locked", buffer);
        return NV_ENC_ERR_INVALID_PARAM;
    }
    it->second->locked = false;
    it->second->complete = false;
    it->second->submitted = false;
    return NV_ENC_SUCCESS;
}

// Hands out the surface for writing, with the pitch the rows must follow. A buffer that is already
// locked is recorded and handed out again.
static NVENCSTATUS NVENCAPI LockInputBuffer(void* encoder, NV_ENC_LOCK_INPUT_BUFFER* params) {
    ENTER_SESSION("nvEncLockInputBuffer", encoder);
    if (!params) return NV_ENC_ERR_INVALID_PTR;
    CHECK_VERSION("nvEncLockInputBuffer", params, NV_ENC_LOCK_INPUT_BUFFER_VER);
    auto it = session->inputs.find(params->inputBuffer);
    if (it == session->inputs.end()) {
        Violation("nvEncLockInputBuffer: unknown buffer %p", params->inputBuffer);
        return NV_ENC_ERR_INVALID_PTR;
    }
    if (it->second->locked) Violation("nvEncLockInputBuffer: the buffer is already locked");
    // The bytes of a held picture are read only when it is coded, so writing to the buffer now
    // would change that picture.
    for (const HeldPicture& h : session->held)
        if (h.input == params->inputBuffer) Violation("nvEncLockInputBuffer: the buffer's picture is not coded yet");
    it->second->locked = true;
    params->bufferDataPtr = it->second->data.data();
    params->pitch = it->second->pitch;
    return NV_ENC_SUCCESS;
}

static NVENCSTATUS NVENCAPI UnlockInputBuffer(void* encoder, NV_ENC_INPUT_PTR buffer) {
    ENTER_SESSION("nvEncUnlockInputBuffer", encoder);
    auto it = session->inputs.find(buffer);
    if (it == session->inputs.end() || !it->second->locked) {
        Violation("nvEncUnlockInputBuffer: buffer %p is not locked", buffer);
        return NV_ENC_ERR_INVALID_PARAM;
    }
    it->second->locked = false;
    return NV_ENC_SUCCESS;
}

// Reads SPS and PPS from the content encoder, so the session must be initialised, though no
// picture needs to have been coded. Ids other than 0 are recorded and otherwise ignored.
static NVENCSTATUS NVENCAPI GetSequenceParams(void* encoder, NV_ENC_SEQUENCE_PARAM_PAYLOAD* payload) {
    ENTER_SESSION("nvEncGetSequenceParams", encoder);
    if (!payload || !payload->spsppsBuffer || !payload->outSPSPPSPayloadSize) return NV_ENC_ERR_INVALID_PTR;
    CHECK_VERSION("nvEncGetSequenceParams", payload, NV_ENC_SEQUENCE_PARAM_PAYLOAD_VER);
    if (!session->initialised) {
        Violation("nvEncGetSequenceParams: before nvEncInitializeEncoder");
        return NV_ENC_ERR_INVALID_CALL;
    }
    if (payload->spsId != 0 || payload->ppsId != 0) Violation("nvEncGetSequenceParams: ids %u/%u", payload->spsId, payload->ppsId);
    std::vector<uint8_t> header;
    if (!session->content.SequenceHeader(&header)) return NV_ENC_ERR_GENERIC;
    // The 6 is the overhead of a filler unit: four bytes of start code, the type byte and the stop
    // byte. A 30-byte header asked to be 100 gets 64 filler bytes: 30 + 5 + 64 + 1 = 100. A target
    // of 36 or less leaves it alone, as there must be room for at least one filler byte.
    if (s.sequenceHeaderSize > static_cast<int>(header.size()) + 6) {
        // Filler data: start code, type 12, 0xFF bytes, the stop bit.
        const size_t filler = static_cast<size_t>(s.sequenceHeaderSize) - header.size() - 6;
        header.insert(header.end(), {0, 0, 0, 1, 0x0C});
        header.insert(header.end(), filler, 0xFF);
        header.push_back(0x80);
    }
    *payload->outSPSPPSPayloadSize = static_cast<uint32_t>(header.size());
    // Too small a buffer: only the size is reported.
    if (payload->inBufferSize >= header.size()) memcpy(payload->spsppsBuffer, header.data(), header.size());
    return NV_ENC_SUCCESS;
}

// Buffers and events that the session still owns go with it and no violation is recorded, so a
// test that looks for leaks must ask TestNvEnc_LiveObjects before this call.
static NVENCSTATUS NVENCAPI DestroyEncoder(void* encoder) {
    ENTER_SESSION("nvEncDestroyEncoder", encoder);
    // Before the erase, because queued completions point to the session and its buffers.
    DropSession(session);
    s.sessions.erase(encoder);
    return NV_ENC_SUCCESS;
}

// Fills the caller's function list, through which the static functions above are reached. It needs
// no session, but is logged, counted and open to scripted failure like the others. List members
// not assigned here keep their value.
NVENCSTATUS NVENCAPI NvEncodeAPICreateInstance(NV_ENCODE_API_FUNCTION_LIST* list) {
    ENTER("NvEncodeAPICreateInstance");
    if (!list) return NV_ENC_ERR_INVALID_PTR;
    CHECK_VERSION("NvEncodeAPICreateInstance", list, NV_ENCODE_API_FUNCTION_LIST_VER);
    list->nvEncOpenEncodeSessionEx = OpenEncodeSessionEx;
    list->nvEncGetEncodeGUIDCount = GetEncodeGUIDCount;
    list->nvEncGetEncodeGUIDs = GetEncodeGUIDs;
    list->nvEncGetInputFormatCount = GetInputFormatCount;
    list->nvEncGetInputFormats = GetInputFormats;
    list->nvEncGetEncodePresetConfig = GetEncodePresetConfig;
    list->nvEncInitializeEncoder = InitializeEncoder;
    list->nvEncCreateInputBuffer = CreateInputBuffer;
    list->nvEncDestroyInputBuffer = DestroyInputBuffer;
    list->nvEncCreateBitstreamBuffer = CreateBitstreamBuffer;
    list->nvEncDestroyBitstreamBuffer = DestroyBitstreamBuffer;
    list->nvEncEncodePicture = EncodePicture;
    list->nvEncLockBitstream = LockBitstream;
    list->nvEncUnlockBitstream = UnlockBitstream;
    list->nvEncLockInputBuffer = LockInputBuffer;
    list->nvEncUnlockInputBuffer = UnlockInputBuffer;
    list->nvEncGetSequenceParams = GetSequenceParams;
    list->nvEncRegisterAsyncEvent = RegisterAsyncEvent;
    list->nvEncUnregisterAsyncEvent = UnregisterAsyncEvent;
    list->nvEncDestroyEncoder = DestroyEncoder;
    return NV_ENC_SUCCESS;
}

// ---- control ----

void TestNvEnc_Reset() {
    // Back to the starting state. Sessions still open are freed and queued completions are dropped
    // without setting their events. lastInit and lastConfig keep their contents, hidden by
    // haveInit.
    EncoderState& s = State();
    std::lock_guard<std::recursive_mutex> lock(s.mutex);
    s.codecs.assign(1, NV_ENC_CODEC_H264_GUID);
    s.sessions.clear();
    s.failures.clear();
    s.callCounts.clear();
    s.log.clear();
    s.violations.clear();
    s.pictures.clear();
    s.completions.clear();
    s.holdCompletions = false;
    s.sequenceHeaderSize = 0;
    s.haveInit = false;
}

// Replaces the list for sessions already open as well, since it is read anew on each call. A count
// of 0 leaves no codec on offer.
void TestNvEnc_SetCodecs(const GUID* codecs, int count) {
    EncoderState& s = State();
    std::lock_guard<std::recursive_mutex> lock(s.mutex);
    s.codecs.assign(codecs, codecs + count);
}

// entryName must be spelled as in the ENTER macros, for instance nvEncLockBitstream. Calls made
// before this one count too: to fail the next call after two have been made, nthCall is 3.
void TestNvEnc_FailCall(const char* entryName, int nthCall, int status) {
    EncoderState& s = State();
    std::lock_guard<std::recursive_mutex> lock(s.mutex);
    s.failures.push_back(Failure{entryName, nthCall, status});
}

// Ending the hold runs the whole backlog, in order, before this returns.
void TestNvEnc_HoldCompletions(int hold) {
    EncoderState& s = State();
    std::lock_guard<std::recursive_mutex> lock(s.mutex);
    s.holdCompletions = hold != 0;
    if (!hold) RunCompletions(-1);
}

// Answers how many completions really ran, which is less than count when the queue was shorter. A
// negative count releases all of them. The hold itself stays in force for later pictures.
int TestNvEnc_ReleaseCompletions(int count) {
    EncoderState& s = State();
    std::lock_guard<std::recursive_mutex> lock(s.mutex);
    const size_t before = s.completions.size();
    RunCompletions(count);
    return static_cast<int>(before - s.completions.size());
}

// Includes end-of-stream events, but not B pictures that still wait for an anchor, as these have
// no completion yet.
int TestNvEnc_HeldCompletions() {
    EncoderState& s = State();
    std::lock_guard<std::recursive_mutex> lock(s.mutex);
    return static_cast<int>(s.completions.size());
}

// Applies to later GetSequenceParams calls. A size the header already exceeds does not shorten it.
void TestNvEnc_SetSequenceHeaderSize(int bytes) {
    EncoderState& s = State();
    std::lock_guard<std::recursive_mutex> lock(s.mutex);
    s.sequenceHeaderSize = bytes;
}

// Answers 0 and writes nothing if no initialisation has succeeded since the last reset. Either
// pointer may be null when the caller wants only the other record.
int TestNvEnc_GetInitializeParams(NV_ENC_INITIALIZE_PARAMS* params, NV_ENC_CONFIG* config) {
    EncoderState& s = State();
    std::lock_guard<std::recursive_mutex> lock(s.mutex);
    if (!s.haveInit) return 0;
    if (params) *params = s.lastInit;
    if (config) *config = s.lastConfig;
    return 1;
}

// Joins the lines with line feeds and answers their number, not the text length. The text is cut
// to size - 1 characters and always terminated when there is room: a size of 10 takes 9
// characters. With a null buffer only the count is answered.
static int CopyLines(const std::vector<std::string>& lines, char* buffer, int size) {
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    if (buffer && size > 0) {
        const size_t n = std::min(text.size(), static_cast<size_t>(size) - 1);
        memcpy(buffer, text.data(), n);
        buffer[n] = 0;
    }
    return static_cast<int>(lines.size());
}

// One line per API call in call order, with calls that failed by script among them.
int TestNvEnc_GetLog(char* buffer, int size) {
    EncoderState& s = State();
    std::lock_guard<std::recursive_mutex> lock(s.mutex);
    return CopyLines(s.log, buffer, size);
}

int TestNvEnc_GetViolations(char* buffer, int size) {
    EncoderState& s = State();
    std::lock_guard<std::recursive_mutex> lock(s.mutex);
    return CopyLines(s.violations, buffer, size);
}

// Answers the total even when capacity is smaller, so a capacity of 0 asks for the count alone.
int TestNvEnc_GetPictures(TestNvEncPicture* pictures, int capacity) {
    EncoderState& s = State();
    std::lock_guard<std::recursive_mutex> lock(s.mutex);
    const int n = std::min(capacity, static_cast<int>(s.pictures.size()));
    for (int i = 0; i < n; ++i) pictures[i] = s.pictures[i];
    return static_cast<int>(s.pictures.size());
}

int TestNvEnc_OpenSessions() {
    EncoderState& s = State();
    std::lock_guard<std::recursive_mutex> lock(s.mutex);
    return static_cast<int>(s.sessions.size());
}

// Adds up input buffers, bitstream buffers and registered events of the open sessions; what a
// destroyed session owned no longer counts.
int TestNvEnc_LiveObjects() {
    EncoderState& s = State();
    std::lock_guard<std::recursive_mutex> lock(s.mutex);
    size_t n = 0;
    for (const auto& entry : s.sessions)
        n += entry.second->inputs.size() + entry.second->bitstreams.size() + entry.second->events.size();
    return static_cast<int>(n);
}

}  // extern "C"
