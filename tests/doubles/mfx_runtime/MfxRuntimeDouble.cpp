// The Media SDK runtime double (see MfxRuntimeDouble.h). One source builds
// the hardware and the software runtime; the module's file name says which
// it is. MFX_DOUBLE_WITHOUT_ENCODE_INIT leaves one required export out.
#include "MfxRuntimeDouble.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <list>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Callers look the exports up by plain name, so extern "C" keeps C++ name mangling out of them.
#define DOUBLE_EXPORT extern "C" __declspec(dllexport)

namespace {

// Set by DllMain at process attach. The resource lookup and the file name test need the handle of
// this module, not that of the executable.
HMODULE g_module = nullptr;

// ---- canned streams -------------------------------------------------------

struct CannedGroup {
  mfxU16 width = 0, height = 0;
  std::vector<std::vector<mfxU8>> units;  // access units without the SEI; only the first carries SPS and PPS
};

// Resource ids with the picture size of the stream each one holds. The order matters: the first
// stream that loads also serves sizes that have none of their own.
const struct {
  int resource;
  mfxU16 width, height;
} kCannedSizes[] = {{101, 176, 144}, {102, 1280, 720}, {103, 1920, 1080}};

// Filled once by LoadCannedStreams and not changed afterwards, so sessions can keep pointers to
// its elements and read them without a lock.
std::vector<CannedGroup> g_canned;
std::once_flag g_cannedOnce;

// Splits a stream into access units that end with their (one) slice.
std::vector<std::vector<mfxU8>> SplitAccessUnits(const mfxU8* data, size_t size) {
  std::vector<size_t> starts;  // offsets of the 00 00 01 of each NAL unit (with a leading 00 when present)
  // The bound leaves at least one byte after the start code, the NAL header that is read below.
  for (size_t i = 0; i + 3 < size; ++i) {
    if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
      // A four-byte start code is taken from its first zero, so that this zero opens the new unit
      // instead of ending the one before. With zeros at 40, 41 and 42 and the 01 at 43, i is 41
      // and 40 is stored.
      starts.push_back(i > 0 && data[i - 1] == 0 ? i - 1 : i);
      i += 2;
    }
  }
  std::vector<std::vector<mfxU8>> units;
  std::vector<mfxU8> current;
  for (size_t n = 0; n < starts.size(); ++n) {
    const size_t begin = starts[n];
    const size_t end = n + 1 < starts.size() ? starts[n + 1] : size;
    // The loop below skips the zeros up to the 01 byte; the NAL header follows it, and its low
    // five bits are the type. For 00 00 00 01 67, header stops at begin + 3, and 0x67 & 31 is 7, a
    // sequence parameter set.
    size_t header = begin;
    while (data[header] == 0) ++header;
    const int type = data[header + 1] & 31;
    // Only the first picture keeps its parameter sets: a key frame is a unit
    // that has them or an IDR slice.
    if ((type == 7 || type == 8) && !units.empty()) continue;
    // Units that are not slices gather here and go in front of the next slice. What follows the
    // last slice is dropped, since only a slice closes an access unit.
    current.insert(current.end(), data + begin, data + end);
    if (type == 1 || type == 5) {
      units.push_back(current);
      current.clear();
    }
  }
  return units;
}

// Runs once, through CannedFor. A size whose resource is absent or holds no slice is left out, so
// g_canned can have fewer entries than kCannedSizes, or none.
void LoadCannedStreams() {
  for (const auto& size : kCannedSizes) {
    HRSRC resource = FindResourceW(g_module, MAKEINTRESOURCEW(size.resource), MAKEINTRESOURCEW(10));
    HGLOBAL loaded = resource ? LoadResource(g_module, resource) : nullptr;
    const mfxU8* bytes = loaded ? static_cast<const mfxU8*>(LockResource(loaded)) : nullptr;
    if (!bytes) continue;
    CannedGroup group;
    group.width = size.width;
    group.height = size.height;
    group.units = SplitAccessUnits(bytes, SizeofResource(g_module, resource));
    if (!group.units.empty()) g_canned.push_back(group);
  }
}

// Prefers the stream of exactly this size and else takes the first one loaded: 640x480 gets the
// 176x144 stream if that is present. Null means that nothing loaded, and the encoder then produces
// empty access units. The attribute is there because the caller, MFXVideoENCODE_InitImpl, is
// compiled out by MFX_DOUBLE_WITHOUT_ENCODE_INIT.
[[maybe_unused]] const CannedGroup* CannedFor(mfxU16 width, mfxU16 height) {
  std::call_once(g_cannedOnce, LoadCannedStreams);
  for (const auto& group : g_canned)
    if (group.width == width && group.height == height) return &group;
  return g_canned.empty() ? nullptr : &g_canned.front();
}

// The slice of a canned access unit begins at its last start code.
size_t LastStartCode(const std::vector<mfxU8>& unit) {
  // Searches backwards from size - 4, so that a byte follows the start code. Since a unit ends
  // with its slice, the first hit is the slice's. A zero in front belongs to the start code, as in
  // SplitAccessUnits.
  for (size_t i = unit.size() - 3; i-- > 0;)
    if (unit[i] == 0 && unit[i + 1] == 0 && unit[i + 2] == 1) return i > 0 && unit[i - 1] == 0 ? i - 1 : i;
  return 0;
}

// Builds a user-data SEI unit with the frame's order and time stamp as text, which lets a test
// tell which input an output unit belongs to. The id and the text are printable characters without
// zero bytes, so no emulation prevention bytes are needed.
std::vector<mfxU8> MarkerSei(mfxU32 frameOrder, mfxU64 timeStamp) {
  char text[64];
  std::snprintf(text, sizeof(text), "F=%08u T=%016llX", static_cast<unsigned>(frameOrder),
                static_cast<unsigned long long>(timeStamp));
  static const char kUuid[] = "MfxRuntimeDouble";  // 16 bytes of user-data id
  std::vector<mfxU8> sei = {0, 0, 0, 1, 6, 5};
  // The payload size is the id plus the text. Frame 7 gives "F=00000007 T=" and 16 hex digits, 29
  // characters, so the byte is 16 + 29 = 45. One byte is enough for sizes below 255.
  sei.push_back(static_cast<mfxU8>(16 + std::strlen(text)));
  // The count of 16 leaves out the terminating null of the literal.
  sei.insert(sei.end(), kUuid, kUuid + 16);
  sei.insert(sei.end(), text, text + std::strlen(text));
  // The stop bit and its padding, which end the SEI unit.
  sei.push_back(0x80);
  return sei;
}

// Frame orders run round the canned units: with 30 units, frame 31 gets unit 1. The marker goes
// between the parameter sets and the slice, because an SEI has to come before the slice of its
// picture.
std::vector<mfxU8> AccessUnit(const CannedGroup* group, mfxU32 frameOrder, mfxU64 timeStamp) {
  if (!group) return {};
  const std::vector<mfxU8>& unit = group->units[frameOrder % group->units.size()];
  const size_t slice = LastStartCode(unit);
  std::vector<mfxU8> out(unit.begin(), unit.begin() + slice);
  const std::vector<mfxU8> sei = MarkerSei(frameOrder, timeStamp);
  out.insert(out.end(), sei.begin(), sei.end());
  out.insert(out.end(), unit.begin() + slice, unit.end());
  return out;
}

// ---- script and records ---------------------------------------------------

std::mutex g_lock;  // guards everything below
// Lock order: g_lock may be taken while a session's lock is held, as Complete does, but a
// session's lock is not taken under g_lock. The mutex is not recursive, so code that holds it must
// not call Scripted, RecordSurface or CurrentScript.
MfxDoubleScript g_script;
mfxStatus g_initAnswer = MFX_ERR_NONE;
// Zero lets MFXQueryIMPL report what the session was opened with.
mfxIMPL g_reportedImpl = 0;
// Keyed by call name, then by occurrence counted from 1. Occurrence 0 stands for the calls that
// have no entry of their own.
std::map<std::string, std::map<int, mfxStatus>> g_failures;
std::map<std::string, int> g_callCounts;
// Used from the front, one for each VPP call that gets as far as asking; an empty queue answers
// MFX_ERR_NONE.
std::deque<mfxStatus> g_vppAnswers;
std::vector<std::string> g_calls;
std::vector<std::pair<std::string, MfxDoubleCallParams>> g_params;
std::vector<MfxDoubleSurfaceRecord> g_surfaces;
int g_framesCompleted = 0;
int g_openSessions = 0;
// Counts the delays handed out since the last script or reset, and so picks the next one from the
// script's list.
int g_nextDelay = 0;
// Frames held by a delay of -1 wait until this moves on from their value.
std::atomic<int> g_releaseGeneration{0};

// Counts and logs the call; true when the script replaces its answer.
bool Scripted(const char* name, mfxStatus* answer) {
  std::lock_guard<std::mutex> lock(g_lock);
  g_calls.push_back(name);
  // A call is counted even if nothing is scripted for it, so occurrences match the number of calls
  // since Test_Reset.
  const int occurrence = ++g_callCounts[name];
  auto found = g_failures.find(name);
  if (found == g_failures.end()) return false;
  auto it = found->second.find(occurrence);
  // An exact occurrence wins over the entry for 0. With busy at 0 and an error at 3, calls 1 and 2
  // are busy, call 3 fails and call 4 is busy again.
  if (it == found->second.end()) it = found->second.find(0);
  if (it == found->second.end()) return false;
  *answer = it->second;
  return true;
}

// The callers record before they check the session, so a call they refuse leaves a record too.
// There is none for null parameters, nor for a call whose answer the script replaces, because that
// call does not run.
void RecordParams(const char* name, const mfxVideoParam* params) {
  if (!params) return;
  MfxDoubleCallParams record = {};
  record.params = *params;
  // The list and its buffers belong to the caller and may be gone when a test reads the record.
  // Copies are kept instead: the ids of the first four entries and the first coding option.
  record.params.ExtParam = nullptr;
  for (mfxU16 i = 0; i < params->NumExtParam && params->ExtParam; ++i) {
    const mfxExtBuffer* buffer = params->ExtParam[i];
    if (!buffer) continue;
    // The id keeps its place in the list; a null entry leaves a zero there.
    if (i < 4) record.extIds[i] = buffer->BufferId;
    if (buffer->BufferId == MFX_EXTBUFF_CODING_OPTION && !record.hasCodingOption) {
      record.codingOption = *reinterpret_cast<const mfxExtCodingOption*>(buffer);
      record.hasCodingOption = TRUE;
    }
  }
  std::lock_guard<std::mutex> lock(g_lock);
  g_params.emplace_back(name, record);
}

// Packed NV12 pictures in the order in which CapturePicture stored them, for all sessions
// together.
std::vector<std::vector<mfxU8>> g_pictures;

// A surface's planes for the time of a read or write: its own, or the frame
// allocator's for a surface that has only a memory id.
class MappedSurface {
 public:
  MappedSurface(mfxFrameAllocator* allocator, mfxFrameSurface1* surface) : allocator_(allocator), surface_(surface) {
    // A surface that already has planes is not locked, and locked_ stays false so that the
    // destructor does not unlock it either. The same holds after a failed Lock.
    if (surface_->Data.Y || !surface_->Data.MemId || !allocator_ || !allocator_->Lock) return;
    locked_ = allocator_->Lock(allocator_->pthis, surface_->Data.MemId, &surface_->Data) == MFX_ERR_NONE;
  }
  ~MappedSurface() {
    if (locked_ && allocator_->Unlock) allocator_->Unlock(allocator_->pthis, surface_->Data.MemId, &surface_->Data);
  }
  // A copy would unlock the same frame a second time.
  MappedSurface(const MappedSurface&) = delete;
  MappedSurface& operator=(const MappedSurface&) = delete;
  bool Nv12() const { return surface_->Info.FourCC == MFX_FOURCC_NV12 && surface_->Data.Y && surface_->Data.UV; }
  // Start of a row inside the crop. With pitch 192, CropX 8 and CropY 16, row 2 begins at 18 * 192
  // + 8 = 3464.
  mfxU8* Y(int row) const {
    const mfxFrameInfo& info = surface_->Info;
    return surface_->Data.Y + (info.CropY + row) * surface_->Data.Pitch + info.CropX;
  }
  // The chroma plane has half the rows, so CropY is halved. CropX is not, since a U and V pair
  // takes two bytes for two luma columns. The numbers used for Y give (8 + 2) * 192 + 8 = 1928.
  mfxU8* UV(int row) const {
    const mfxFrameInfo& info = surface_->Info;
    return surface_->Data.UV + (info.CropY / 2 + row) * surface_->Data.Pitch + info.CropX;
  }

 private:
  mfxFrameAllocator* allocator_;
  mfxFrameSurface1* surface_;
  bool locked_ = false;
};

// Stores the crop without row padding, luma first: 176x144 takes 176 * (144 + 72) = 38016 bytes. A
// surface that is not NV12 or has no planes after mapping leaves no picture, so picture indexes
// can fall behind those of the surface records.
void CapturePicture(mfxFrameAllocator* allocator, mfxFrameSurface1* surface) {
  MappedSurface mapped(allocator, surface);
  if (!mapped.Nv12()) return;
  const int w = surface->Info.CropW, h = surface->Info.CropH;
  std::vector<mfxU8> picture;
  picture.reserve(static_cast<size_t>(w) * (h + h / 2));
  for (int row = 0; row < h; ++row) picture.insert(picture.end(), mapped.Y(row), mapped.Y(row) + w);
  for (int row = 0; row < h / 2; ++row) picture.insert(picture.end(), mapped.UV(row), mapped.UV(row) + w);
  std::lock_guard<std::mutex> lock(g_lock);
  g_pictures.push_back(std::move(picture));
}

// The common crop of two NV12 pictures, copied.
void CopyPicture(mfxFrameAllocator* allocator, mfxFrameSurface1* in, mfxFrameSurface1* out) {
  MappedSurface from(allocator, in);
  MappedSurface to(allocator, out);
  if (!from.Nv12() || !to.Nv12()) return;
  const int w = std::min(in->Info.CropW, out->Info.CropW), h = std::min(in->Info.CropH, out->Info.CropH);
  for (int row = 0; row < h; ++row) std::memcpy(to.Y(row), from.Y(row), w);
  // Chroma bytes come in pairs, so an odd width is cut to the even one below it, 177 to 176.
  for (int row = 0; row < h / 2; ++row) std::memcpy(to.UV(row), from.UV(row), w & ~1);
}

// Reads the surface as the caller passed it, without mapping, so one that has only a memory id is
// recorded with hasPlanes false. The bytes kept are the first of each plane, not of the crop.
void RecordSurface(const char* stage, const mfxFrameSurface1* surface) {
  MfxDoubleSurfaceRecord record = {};
  std::snprintf(record.stage, sizeof(record.stage), "%s", stage);
  record.fourcc = surface->Info.FourCC;
  record.pitch = surface->Data.Pitch;
  record.cropW = surface->Info.CropW;
  record.cropH = surface->Info.CropH;
  record.timeStamp = surface->Data.TimeStamp;
  record.hasPlanes = surface->Data.Y != nullptr;
  if (record.hasPlanes) {
    record.first[0] = surface->Data.Y[0];
    if (surface->Data.UV) record.first[1] = surface->Data.UV[0];
    if (surface->Data.V) record.first[2] = surface->Data.V[0];
  }
  std::lock_guard<std::mutex> lock(g_lock);
  g_surfaces.push_back(record);
}

int NextCompletionDelay() {
  std::lock_guard<std::mutex> lock(g_lock);
  // The delays are used in turn and then start again: a count of 3 gives entries 0, 1, 2, 0.
  // Limiting the count to 1 to 8 keeps the modulo from dividing by zero and the index from passing
  // 7.
  const int count = std::max(1, std::min(8, g_script.completionDelayCount));
  return g_script.completionDelaysMs[g_nextDelay++ % count];
}

// Returns a copy, so that a call works with one consistent set of values while a test sets
// another, and does not hold g_lock meanwhile.
MfxDoubleScript CurrentScript() {
  std::lock_guard<std::mutex> lock(g_lock);
  return g_script;
}

// The comparison is case-sensitive: the path has to contain libmfxhw in lower case to count as the
// hardware runtime.
bool IsHardwareModule() {
  wchar_t path[MAX_PATH] = {};
  GetModuleFileNameW(g_module, path, MAX_PATH);
  return std::wcsstr(path, L"libmfxhw") != nullptr;
}

// Fills those target buffers that have a counterpart of the same id and size in the source; the
// others stay as the caller set them. Equal sizes keep memcpy inside the target buffer.
void CopyExtensions(const mfxVideoParam* from, mfxVideoParam* to) {
  if (!from->ExtParam || !to->ExtParam) return;
  for (mfxU16 i = 0; i < to->NumExtParam; ++i) {
    mfxExtBuffer* target = to->ExtParam[i];
    if (!target) continue;
    for (mfxU16 j = 0; j < from->NumExtParam; ++j) {
      const mfxExtBuffer* source = from->ExtParam[j];
      // One buffer can be in both lists, for instance when Query gets the same structure as input
      // and output. It is skipped, because memcpy must not copy a buffer onto itself.
      if (source && source->BufferId == target->BufferId && source->BufferSz == target->BufferSz && source != target)
        std::memcpy(target, source, target->BufferSz);
    }
  }
}

// Copies the parameters but keeps the target's own extension list.
void CopyParams(const mfxVideoParam* from, mfxVideoParam* to) {
  // Saved first, because the assignment of the whole structure overwrites both members.
  mfxExtBuffer** ext = to->ExtParam;
  const mfxU16 count = to->NumExtParam;
  CopyExtensions(from, to);
  *to = *from;
  to->ExtParam = ext;
  to->NumExtParam = count;
}

}  // namespace

// ---- sessions -------------------------------------------------------------

struct EncodeTask {
  // The task's address is the sync point the caller gets. A finished task therefore stays in the
  // session's list until its bitstream is submitted again or the encoder's work is dropped.
  mfxBitstream* bitstream;
  // Null unless the task holds a Locked count on the picture.
  mfxFrameSurface1* surface;
  std::vector<mfxU8> unit;
  mfxU32 frameOrder;
  mfxU64 timeStamp;
  // Tick count from which the worker may complete the task, unless it is held.
  DWORD due;
  bool held;
  int generation;  // of g_releaseGeneration when submitted
  bool done;
};

// One open session. Encode calls put tasks in the list under the lock, and a worker thread,
// started by MFXInit and joined by MFXClose, writes their output when it is due. A picture moves
// from waiting into a task, and its Locked count moves with it until the task completes or the
// work is dropped.
struct _mfxSession {
  mfxIMPL impl = 0;
  std::mutex lock;  // guards the encoder state and the tasks
  bool encoderReady = false;
  bool vppReady = false;
  mfxVideoParam encoderParams = {};
  mfxExtCodingOption codingOption = {};
  // The caller's object, not a copy, so it has to live as long as surfaces are processed with it.
  mfxFrameAllocator* allocator = nullptr;
  const CannedGroup* canned = nullptr;
  struct Waiting {
    mfxFrameSurface1* surface;
    mfxU32 frameOrder;
    mfxU64 timeStamp;
    bool locked;  // by this encoder; an unlocked picture is not touched again
  };
  std::deque<Waiting> waiting;  // kept by the latency
  std::list<EncodeTask*> tasks;
  std::vector<mfxFrameSurface1*> vppKept;  // outputs VPP still holds
  // Starts at 0 with each encoder Init. The order picks the canned unit and is written into the
  // marker.
  mfxU32 nextFrameOrder = 0;
  mfxU32 framesEncoded = 0;
  mfxU64 bitsEncoded = 0;
  char vppDone = 0;  // its address is the sync point of every VPP operation
  std::atomic<bool> stopping{false};
  std::condition_variable work;  // a task was submitted, or the session closes
  std::thread worker;

  // Completes each task when it is due. Without tasks to wait for the worker
  // sleeps until one comes, so that an idle session costs nothing.
  void Work() {
    // The lock is free only while the worker waits, so the task list cannot change during a pass.
    std::unique_lock<std::mutex> guard(lock);
    while (!stopping) {
      const DWORD now = GetTickCount();
      DWORD wait = INFINITE;
      for (EncodeTask* task : tasks) {
        // A task remembers the generation it was submitted under, so one increment releases the
        // tasks held now and none that come later. A held task is due from its submission, so the
        // same pass completes it.
        if (task->held && task->generation != g_releaseGeneration) task->held = false;
        if (task->done) continue;
        if (task->held) {
          wait = std::min<DWORD>(wait, 2);  // released by the test without a signal
          continue;
        }
        // The signed difference survives the wrap of the tick count: due 5 and now 0xFFFFFFFB
        // leave 10 ms.
        const LONG left = static_cast<LONG>(task->due - now);
        if (left <= 0) {
          Complete(task);
        } else {
          wait = std::min<DWORD>(wait, static_cast<DWORD>(left));
        }
      }
      // A wake-up without a cause only leads to another pass, which tests stopping and works out
      // the wait again.
      if (wait == INFINITE) {
        work.wait(guard);
      } else {
        work.wait_for(guard, std::chrono::milliseconds(wait));
      }
    }
  }

  // Caller holds the lock.
  void Complete(EncodeTask* task) {
    mfxBitstream* bs = task->bitstream;
    // Appends after data that is already there. The room was checked at submission, so the caller
    // has to leave the bitstream alone until the operation is done.
    std::memcpy(bs->Data + bs->DataOffset + bs->DataLength, task->unit.data(), task->unit.size());
    bs->DataLength += static_cast<mfxU32>(task->unit.size());
    bs->TimeStamp = task->timeStamp;
    // The canned unit with the parameter sets is the one marked IDR: with 30 units, frames 0, 30
    // and 60.
    const bool idr = canned && task->frameOrder % canned->units.size() == 0;
    bs->FrameType = static_cast<mfxU16>(MFX_FRAMETYPE_I | MFX_FRAMETYPE_REF | (idr ? MFX_FRAMETYPE_IDR : 0));
    // Lets go of the picture. Clearing the pointer afterwards keeps DropWork from lowering the
    // count a second time.
    if (task->surface) --task->surface->Data.Locked;
    task->surface = nullptr;
    task->done = true;
    ++framesEncoded;
    bitsEncoded += task->unit.size() * 8;
    std::lock_guard<std::mutex> records(g_lock);
    ++g_framesCompleted;
  }

  // Caller holds the lock. The runtime lets go of every picture it holds.
  void DropWork() {
    // Finished tasks have no surface left and are just deleted; unfinished ones never write their
    // bitstream. Encode sync points given out earlier are unknown to SyncOperation from here on.
    for (EncodeTask* task : tasks) {
      if (task->surface) --task->surface->Data.Locked;
      delete task;
    }
    tasks.clear();
    for (auto& entry : waiting)
      if (entry.locked) --entry.surface->Data.Locked;
    waiting.clear();
  }

  // Caller holds the lock.
  void DropVppOutputs() {
    // An entry stands for one Locked count, so a surface that was kept twice is in the list twice.
    for (mfxFrameSurface1* surface : vppKept) --surface->Data.Locked;
    vppKept.clear();
  }
};

namespace {

bool ValidSession(mfxSession session) { return session != nullptr; }

}  // namespace

// A scripted error, busy or in-execution answer replaces the call; another
// scripted warning comes back from a call that succeeded.
template <class Call>
mfxStatus Answer(const char* name, Call call) {
  // Scripted logs the call whether or not it runs. A replaced call has no other effect: a scripted
  // error for MFXClose leaves the session open, and a busy answer for EncodeFrameAsync takes no
  // picture.
  mfxStatus scripted = MFX_ERR_NONE;
  const bool replaced = Scripted(name, &scripted);
  if (replaced && (scripted < MFX_ERR_NONE || scripted == MFX_WRN_IN_EXECUTION || scripted == MFX_WRN_DEVICE_BUSY))
    return scripted;
  const mfxStatus status = call();
  // A scripted warning does not hide a real failure; it is returned only if the call itself gave
  // MFX_ERR_NONE.
  return replaced && status == MFX_ERR_NONE ? scripted : status;
}

static mfxStatus MFXInitImpl(mfxIMPL impl, mfxVersion* version, mfxSession* session) {
  if (!session) return MFX_ERR_NULL_PTR;
  *session = nullptr;
  mfxStatus answer;
  {
    std::lock_guard<std::mutex> lock(g_lock);
    answer = g_initAnswer;
  }
  // Errors are below zero. A warning from Test_SetInitAnswer lets the session open and is returned
  // at the end.
  if (answer < 0) return answer;
  if (version && version->Major != 1) return MFX_ERR_UNSUPPORTED;
  // The base type leaves out the flags for the access interface, so these do not affect the
  // choice.
  const mfxIMPL base = MFX_IMPL_BASETYPE(impl);
  const bool hardware = base == MFX_IMPL_HARDWARE || base == MFX_IMPL_HARDWARE2 || base == MFX_IMPL_HARDWARE3 ||
                        base == MFX_IMPL_HARDWARE4;
  // Hardware types open only in the hardware module and the software type only in the software
  // one. A request for an automatic choice fits neither.
  if (hardware != IsHardwareModule() || (!hardware && base != MFX_IMPL_SOFTWARE)) return MFX_ERR_UNSUPPORTED;
  _mfxSession* created = new _mfxSession;
  created->impl = impl;
  // The thread starts after the session is constructed and impl is set, since it uses the members
  // at once.
  created->worker = std::thread([created] { created->Work(); });
  *session = created;
  std::lock_guard<std::mutex> lock(g_lock);
  ++g_openSessions;
  return answer;
}

DOUBLE_EXPORT mfxStatus MFX_CDECL MFXInit(mfxIMPL impl, mfxVersion* version, mfxSession* session) {
  return Answer("MFXInit", [&] { return MFXInitImpl(impl, version, session); });
}

static mfxStatus MFXCloseImpl(mfxSession session) {
  if (!ValidSession(session)) return MFX_ERR_INVALID_HANDLE;
  {
    std::lock_guard<std::mutex> guard(session->lock);
    // Set under the lock, so that the worker cannot test stopping, miss the notification and then
    // sleep for good.
    session->stopping = true;
    session->work.notify_all();
  }
  // Joined without the lock, which the worker needs to come out of its wait. After this no task
  // can complete, and the rest can be dropped.
  session->worker.join();
  {
    // The guard has to go out of scope before the delete, because it unlocks a mutex inside the
    // session.
    std::lock_guard<std::mutex> guard(session->lock);
    session->DropWork();
    session->DropVppOutputs();
  }
  delete session;
  std::lock_guard<std::mutex> lock(g_lock);
  --g_openSessions;
  return MFX_ERR_NONE;
}

DOUBLE_EXPORT mfxStatus MFX_CDECL MFXClose(mfxSession session) {
  return Answer("MFXClose", [&] { return MFXCloseImpl(session); });
}

static mfxStatus MFXQueryIMPLImpl(mfxSession session, mfxIMPL* impl) {
  if (!ValidSession(session)) return MFX_ERR_INVALID_HANDLE;
  if (!impl) return MFX_ERR_NULL_PTR;
  std::lock_guard<std::mutex> lock(g_lock);
  *impl = g_reportedImpl ? g_reportedImpl : session->impl;
  return MFX_ERR_NONE;
}

DOUBLE_EXPORT mfxStatus MFX_CDECL MFXQueryIMPL(mfxSession session, mfxIMPL* impl) {
  return Answer("MFXQueryIMPL", [&] { return MFXQueryIMPLImpl(session, impl); });
}

static mfxStatus MFXVideoCORE_SetFrameAllocatorImpl(mfxSession session, mfxFrameAllocator* allocator) {
  if (!ValidSession(session)) return MFX_ERR_INVALID_HANDLE;
  std::lock_guard<std::mutex> guard(session->lock);
  session->allocator = allocator;
  return MFX_ERR_NONE;
}

DOUBLE_EXPORT mfxStatus MFX_CDECL MFXVideoCORE_SetFrameAllocator(mfxSession session, mfxFrameAllocator* allocator) {
  return Answer("MFXVideoCORE_SetFrameAllocator", [&] { return MFXVideoCORE_SetFrameAllocatorImpl(session, allocator); });
}

// Checks the session and the handle but keeps nothing; the handle's type plays no part.
static mfxStatus MFXVideoCORE_SetHandleImpl(mfxSession session, mfxHandleType, mfxHDL handle) {
  if (!ValidSession(session)) return MFX_ERR_INVALID_HANDLE;
  return handle ? MFX_ERR_NONE : MFX_ERR_NULL_PTR;
}

DOUBLE_EXPORT mfxStatus MFX_CDECL MFXVideoCORE_SetHandle(mfxSession session, mfxHandleType unused1, mfxHDL handle) {
  return Answer("MFXVideoCORE_SetHandle", [&] { return MFXVideoCORE_SetHandleImpl(session, unused1, handle); });
}

// Does not wait. The time-out is ignored and an unfinished frame is answered at once with
// MFX_WRN_IN_EXECUTION, so a caller has to ask again.
static mfxStatus MFXVideoCORE_SyncOperationImpl(mfxSession session, mfxSyncPoint syncPoint, mfxU32) {
  if (!ValidSession(session)) return MFX_ERR_INVALID_HANDLE;
  if (!syncPoint) return MFX_ERR_NULL_PTR;
  // VPP does its work inside its own call, so its sync point is complete from the start.
  if (reinterpret_cast<char*>(syncPoint) == &session->vppDone) return MFX_ERR_NONE;
  std::lock_guard<std::mutex> guard(session->lock);
  for (EncodeTask* task : session->tasks) {
    // The pointer is compared, not followed, so one whose task has been deleted matches nothing
    // and ends in MFX_ERR_UNDEFINED_BEHAVIOR, unless a new task has the same address.
    if (reinterpret_cast<EncodeTask*>(syncPoint) != task) continue;
    // A completed operation stays completed until its bitstream is used again.
    return task->done ? MFX_ERR_NONE : MFX_WRN_IN_EXECUTION;
  }
  return MFX_ERR_UNDEFINED_BEHAVIOR;
}

DOUBLE_EXPORT mfxStatus MFX_CDECL MFXVideoCORE_SyncOperation(mfxSession session, mfxSyncPoint syncPoint, mfxU32 unused2) {
  return Answer("MFXVideoCORE_SyncOperation", [&] { return MFXVideoCORE_SyncOperationImpl(session, syncPoint, unused2); });
}

static mfxStatus MFXVideoENCODE_QueryImpl(mfxSession session, mfxVideoParam* in, mfxVideoParam* out) {
  RecordParams("MFXVideoENCODE_Query", in);
  if (!ValidSession(session)) return MFX_ERR_INVALID_HANDLE;
  if (!out) return MFX_ERR_NULL_PTR;
  // Without input there is nothing to copy, and the output stays as the caller set it.
  if (!in) return MFX_ERR_NONE;
  CopyParams(in, out);
  const MfxDoubleScript script = CurrentScript();
  // Plays a runtime that corrects the caller's values. It affects constant QP only: with a change
  // of 2, a QPI of 26 comes back as 28.
  if (out->mfx.RateControlMethod == MFX_RATECONTROL_CQP && script.queryQpChange) {
    out->mfx.QPI = static_cast<mfxU16>(out->mfx.QPI + script.queryQpChange);
    out->mfx.QPP = static_cast<mfxU16>(out->mfx.QPP + script.queryQpChange);
    out->mfx.QPB = static_cast<mfxU16>(out->mfx.QPB + script.queryQpChange);
  }
  // The output is filled in whatever answer the script gives.
  return script.queryAnswer;
}

DOUBLE_EXPORT mfxStatus MFX_CDECL MFXVideoENCODE_Query(mfxSession session, mfxVideoParam* in, mfxVideoParam* out) {
  return Answer("MFXVideoENCODE_Query", [&] { return MFXVideoENCODE_QueryImpl(session, in, out); });
}

static mfxStatus MFXVideoENCODE_QueryIOSurfImpl(mfxSession session, mfxVideoParam* params, mfxFrameAllocRequest* request) {
  RecordParams("MFXVideoENCODE_QueryIOSurf", params);
  if (!ValidSession(session)) return MFX_ERR_INVALID_HANDLE;
  if (!params || !request) return MFX_ERR_NULL_PTR;
  const MfxDoubleScript script = CurrentScript();
  std::memset(request, 0, sizeof(*request));
  request->Info = params->mfx.FrameInfo;
  request->Type = MFX_MEMTYPE_FROM_ENCODE | MFX_MEMTYPE_SYSTEM_MEMORY;
  // The surface counts come from the script and do not depend on the parameters.
  request->NumFrameMin = script.encodeMin;
  request->NumFrameSuggested = script.encodeSuggested;
  return MFX_ERR_NONE;
}

DOUBLE_EXPORT mfxStatus MFX_CDECL MFXVideoENCODE_QueryIOSurf(mfxSession session, mfxVideoParam* params, mfxFrameAllocRequest* request) {
  return Answer("MFXVideoENCODE_QueryIOSurf", [&] { return MFXVideoENCODE_QueryIOSurfImpl(session, params, request); });
}

#ifndef MFX_DOUBLE_WITHOUT_ENCODE_INIT
static mfxStatus MFXVideoENCODE_InitImpl(mfxSession session, mfxVideoParam* params) {
  RecordParams("MFXVideoENCODE_Init", params);
  if (!ValidSession(session)) return MFX_ERR_INVALID_HANDLE;
  if (!params) return MFX_ERR_NULL_PTR;
  const mfxFrameInfo& info = params->mfx.FrameInfo;
  // The coded size has to be a multiple of 16, while the crop may be smaller: 1080 lines need a
  // Height of 1088 with CropH 1080, as 1080 % 16 is 8.
  if (info.Width == 0 || info.Height == 0 || info.Width % 16 || info.Height % 16 || info.CropW > info.Width ||
      info.CropH > info.Height || info.FourCC != MFX_FOURCC_NV12)
    return MFX_ERR_INVALID_VIDEO_PARAM;
  std::lock_guard<std::mutex> guard(session->lock);
  // A second Init needs a Close before it.
  if (session->encoderReady) return MFX_ERR_UNDEFINED_BEHAVIOR;
  session->encoderReady = true;
  session->encoderParams = *params;
  // The extension list is the caller's and may not outlive this call, so the stored parameters
  // must not point to it.
  session->encoderParams.ExtParam = nullptr;
  session->encoderParams.NumExtParam = 0;
  // A new encoder begins at frame 0 and so with the canned unit that has the parameter sets.
  session->nextFrameOrder = 0;
  session->framesEncoded = 0;
  session->bitsEncoded = 0;
  session->canned = CannedFor(info.CropW, info.CropH);
  return MFX_ERR_NONE;
}

DOUBLE_EXPORT mfxStatus MFX_CDECL MFXVideoENCODE_Init(mfxSession session, mfxVideoParam* params) {
  return Answer("MFXVideoENCODE_Init", [&] { return MFXVideoENCODE_InitImpl(session, params); });
}
#endif

static mfxStatus MFXVideoENCODE_ResetImpl(mfxSession session, mfxVideoParam* params) {
  RecordParams("MFXVideoENCODE_Reset", params);
  if (!ValidSession(session)) return MFX_ERR_INVALID_HANDLE;
  if (!params) return MFX_ERR_NULL_PTR;
  std::lock_guard<std::mutex> guard(session->lock);
  if (!session->encoderReady) return MFX_ERR_NOT_INITIALIZED;
  // The frame description from Init is kept whatever the caller passes, so it still fits the
  // canned stream chosen there. Waiting pictures, tasks and counters stay as they are.
  const mfxFrameInfo frame = session->encoderParams.mfx.FrameInfo;
  session->encoderParams = *params;
  session->encoderParams.mfx.FrameInfo = frame;
  session->encoderParams.ExtParam = nullptr;
  session->encoderParams.NumExtParam = 0;
  return MFX_ERR_NONE;
}

DOUBLE_EXPORT mfxStatus MFX_CDECL MFXVideoENCODE_Reset(mfxSession session, mfxVideoParam* params) {
  return Answer("MFXVideoENCODE_Reset", [&] { return MFXVideoENCODE_ResetImpl(session, params); });
}

static mfxStatus MFXVideoENCODE_CloseImpl(mfxSession session) {
  if (!ValidSession(session)) return MFX_ERR_INVALID_HANDLE;
  std::lock_guard<std::mutex> guard(session->lock);
  if (!session->encoderReady) return MFX_ERR_NOT_INITIALIZED;
  // Pictures still waiting or in execution are unlocked and dropped, not finished. A caller that
  // wants their output has to drain with null surfaces and sync first.
  session->DropWork();
  session->encoderReady = false;
  return MFX_ERR_NONE;
}

DOUBLE_EXPORT mfxStatus MFX_CDECL MFXVideoENCODE_Close(mfxSession session) {
  return Answer("MFXVideoENCODE_Close", [&] { return MFXVideoENCODE_CloseImpl(session); });
}

static mfxStatus MFXVideoENCODE_GetVideoParamImpl(mfxSession session, mfxVideoParam* params) {
  if (!ValidSession(session)) return MFX_ERR_INVALID_HANDLE;
  if (!params) return MFX_ERR_NULL_PTR;
  const MfxDoubleScript script = CurrentScript();
  std::lock_guard<std::mutex> guard(session->lock);
  if (!session->encoderReady) return MFX_ERR_NOT_INITIALIZED;
  // The stored parameters have no extension list, so the caller's buffers are left untouched.
  CopyParams(&session->encoderParams, params);
  // Zero in the script means that the stored value is reported.
  if (script.reportedBufferSizeInKB) params->mfx.BufferSizeInKB = script.reportedBufferSizeInKB;
  if (script.reportedTargetUsage) params->mfx.TargetUsage = script.reportedTargetUsage;
  return MFX_ERR_NONE;
}

DOUBLE_EXPORT mfxStatus MFX_CDECL MFXVideoENCODE_GetVideoParam(mfxSession session, mfxVideoParam* params) {
  return Answer("MFXVideoENCODE_GetVideoParam", [&] { return MFXVideoENCODE_GetVideoParamImpl(session, params); });
}

static mfxStatus MFXVideoENCODE_GetEncodeStatImpl(mfxSession session, mfxEncodeStat* stat) {
  if (!ValidSession(session)) return MFX_ERR_INVALID_HANDLE;
  if (!stat) return MFX_ERR_NULL_PTR;
  std::lock_guard<std::mutex> guard(session->lock);
  if (!session->encoderReady) return MFX_ERR_NOT_INITIALIZED;
  std::memset(stat, 0, sizeof(*stat));
  // Both numbers cover frames completed since Init, not those waiting or in execution. The bits
  // include the marker SEI.
  stat->NumFrame = session->framesEncoded;
  stat->NumBit = session->bitsEncoded;
  return MFX_ERR_NONE;
}

DOUBLE_EXPORT mfxStatus MFX_CDECL MFXVideoENCODE_GetEncodeStat(mfxSession session, mfxEncodeStat* stat) {
  return Answer("MFXVideoENCODE_GetEncodeStat", [&] { return MFXVideoENCODE_GetEncodeStatImpl(session, stat); });
}

// A picture joins the waiting queue, and once more than the scripted latency are waiting, the
// oldest becomes a task whose output the worker writes later. A null surface drains the queue, one
// frame a call, until MFX_ERR_MORE_DATA tells that it is empty.
static mfxStatus MFXVideoENCODE_EncodeFrameAsyncImpl(mfxSession session, mfxEncodeCtrl*, mfxFrameSurface1* surface, mfxBitstream* bitstream, mfxSyncPoint* syncPoint) {
  const MfxDoubleScript script = CurrentScript();
  // Sleeps before the session's lock is taken, so the worker can complete earlier tasks during a
  // slow call.
  if (script.encodeCallMs > 0) Sleep(static_cast<DWORD>(script.encodeCallMs));
  // Logs the end of the call on each return path. Since logEnd is declared before the guard, it is
  // destroyed after it, when the session's lock is free again. Answer logged the start, so the
  // pair shows which calls came in between.
  struct LogEnd {
    ~LogEnd() {
      std::lock_guard<std::mutex> lock(g_lock);
      g_calls.push_back("MFXVideoENCODE_EncodeFrameAsync done");
    }
  } logEnd;
  if (!ValidSession(session)) return MFX_ERR_INVALID_HANDLE;
  if (!bitstream || !syncPoint) return MFX_ERR_NULL_PTR;
  *syncPoint = nullptr;
  // Recorded before the encoder's state is checked, so a picture refused for that reason is in the
  // records too.
  if (surface) RecordSurface("ENCODE", surface);
  if (surface && script.capturePictures) CapturePicture(session->allocator, surface);
  std::lock_guard<std::mutex> guard(session->lock);
  if (!session->encoderReady) return MFX_ERR_NOT_INITIALIZED;
  if (surface) {
    // Plays a runtime that still reads the picture after the call returns; the surface counts as
    // in use until the number is back at zero.
    if (script.keepInputsLocked) ++surface->Data.Locked;
    session->waiting.push_back(
        {surface, session->nextFrameOrder++, surface->Data.TimeStamp, script.keepInputsLocked});
    // With a latency of 2 the first two pictures return MFX_ERR_MORE_DATA, the third call encodes
    // picture 0, and two pictures stay in the queue.
    if (static_cast<int>(session->waiting.size()) <= script.latency) return MFX_ERR_MORE_DATA;
  }
  if (session->waiting.empty()) return MFX_ERR_MORE_DATA;
  auto next = session->waiting.front();
  // The task holds the picture only while it keeps it locked.
  EncodeTask* task = new EncodeTask{bitstream, next.locked ? next.surface : nullptr, {}, next.frameOrder,
                                    next.timeStamp, 0, false, g_releaseGeneration, false};
  task->unit = AccessUnit(session->canned, task->frameOrder, task->timeStamp);
  // Tested before a picture leaves the queue, so that the call can be repeated with a larger
  // buffer.
  if (!bitstream->Data || bitstream->MaxLength < bitstream->DataOffset + bitstream->DataLength + task->unit.size()) {
    delete task;
    // Takes back the picture this call added, with its lock count and its order; otherwise the
    // repeated call would queue it twice. It is at the back, though the frame that did not fit may
    // be an older one. A draining call has added nothing.
    if (surface) {
      if (session->waiting.back().locked) --surface->Data.Locked;
      session->waiting.pop_back();
      --session->nextFrameOrder;
    }
    return MFX_ERR_NOT_ENOUGH_BUFFER;
  }
  session->waiting.pop_front();
  // The bitstream is used again: its earlier operation is forgotten.
  for (auto it = session->tasks.begin(); it != session->tasks.end();) {
    if ((*it)->done && (*it)->bitstream == bitstream) {
      delete *it;
      it = session->tasks.erase(it);
    } else {
      ++it;
    }
  }
  // Fetched only for an accepted frame, so a retry after a short buffer does not use up an entry
  // of the script.
  const int delay = NextCompletionDelay();
  task->held = delay < 0;
  task->due = GetTickCount() + static_cast<DWORD>(delay < 0 ? 0 : delay);
  session->tasks.push_back(task);
  // The worker may be asleep without a limit or until some later task is due, and has to work out
  // its wait again.
  session->work.notify_all();
  *syncPoint = reinterpret_cast<mfxSyncPoint>(task);
  return MFX_ERR_NONE;
}

DOUBLE_EXPORT mfxStatus MFX_CDECL MFXVideoENCODE_EncodeFrameAsync(mfxSession session, mfxEncodeCtrl* unused1, mfxFrameSurface1* surface, mfxBitstream* bitstream, mfxSyncPoint* syncPoint) {
  return Answer("MFXVideoENCODE_EncodeFrameAsync", [&] { return MFXVideoENCODE_EncodeFrameAsyncImpl(session, unused1, surface, bitstream, syncPoint); });
}

static mfxStatus MFXVideoVPP_QueryIOSurfImpl(mfxSession session, mfxVideoParam* params, mfxFrameAllocRequest* request) {
  RecordParams("MFXVideoVPP_QueryIOSurf", params);
  if (!ValidSession(session)) return MFX_ERR_INVALID_HANDLE;
  if (!params || !request) return MFX_ERR_NULL_PTR;
  const MfxDoubleScript script = CurrentScript();
  // The caller passes an array of two requests, input at 0 and output at 1.
  std::memset(request, 0, 2 * sizeof(*request));
  request[0].Info = params->vpp.In;
  request[0].Type = MFX_MEMTYPE_FROM_VPPIN | MFX_MEMTYPE_SYSTEM_MEMORY;
  request[0].NumFrameMin = script.vppInMin;
  request[0].NumFrameSuggested = script.vppInSuggested;
  request[1].Info = params->vpp.Out;
  request[1].Type = MFX_MEMTYPE_FROM_VPPOUT | MFX_MEMTYPE_SYSTEM_MEMORY;
  request[1].NumFrameMin = script.vppOutMin;
  request[1].NumFrameSuggested = script.vppOutSuggested;
  return MFX_ERR_NONE;
}

DOUBLE_EXPORT mfxStatus MFX_CDECL MFXVideoVPP_QueryIOSurf(mfxSession session, mfxVideoParam* params, mfxFrameAllocRequest* request) {
  return Answer("MFXVideoVPP_QueryIOSurf", [&] { return MFXVideoVPP_QueryIOSurfImpl(session, params, request); });
}

static mfxStatus MFXVideoVPP_InitImpl(mfxSession session, mfxVideoParam* params) {
  RecordParams("MFXVideoVPP_Init", params);
  if (!ValidSession(session)) return MFX_ERR_INVALID_HANDLE;
  if (!params) return MFX_ERR_NULL_PTR;
  std::lock_guard<std::mutex> guard(session->lock);
  if (session->vppReady) return MFX_ERR_UNDEFINED_BEHAVIOR;
  session->vppReady = true;
  return MFX_ERR_NONE;
}

DOUBLE_EXPORT mfxStatus MFX_CDECL MFXVideoVPP_Init(mfxSession session, mfxVideoParam* params) {
  return Answer("MFXVideoVPP_Init", [&] { return MFXVideoVPP_InitImpl(session, params); });
}

static mfxStatus MFXVideoVPP_CloseImpl(mfxSession session) {
  if (!ValidSession(session)) return MFX_ERR_INVALID_HANDLE;
  std::lock_guard<std::mutex> guard(session->lock);
  if (!session->vppReady) return MFX_ERR_NOT_INITIALIZED;
  // Releases the outputs kept under vppKeepsOutputs; until then, or until MFXClose, they stay
  // locked.
  session->DropVppOutputs();
  session->vppReady = false;
  return MFX_ERR_NONE;
}

DOUBLE_EXPORT mfxStatus MFX_CDECL MFXVideoVPP_Close(mfxSession session) {
  return Answer("MFXVideoVPP_Close", [&] { return MFXVideoVPP_CloseImpl(session); });
}

static mfxStatus MFXVideoVPP_RunFrameVPPAsyncImpl(mfxSession session, mfxFrameSurface1* in, mfxFrameSurface1* out, mfxExtVppAuxData*, mfxSyncPoint* syncPoint) {
  if (!ValidSession(session)) return MFX_ERR_INVALID_HANDLE;
  if (!syncPoint) return MFX_ERR_NULL_PTR;
  {
    // The lock is let go at once, because it is taken again further down and is not recursive.
    std::lock_guard<std::mutex> guard(session->lock);
    if (!session->vppReady) return MFX_ERR_NOT_INITIALIZED;
  }
  mfxStatus answer = MFX_ERR_NONE;
  {
    // This block has to end before RecordSurface and CurrentScript, which take g_lock themselves.
    std::lock_guard<std::mutex> lock(g_lock);
    if (!g_vppAnswers.empty()) {
      answer = g_vppAnswers.front();
      g_vppAnswers.pop_front();
    }
  }
  // These two answers produce an output; MFX_ERR_MORE_SURFACE also tells the caller that the same
  // input has more to give. For other answers nothing is recorded, and the output and the sync
  // point keep the values they had.
  if (answer == MFX_ERR_NONE || answer == MFX_ERR_MORE_SURFACE) {
    if (!in || !out) return MFX_ERR_NULL_PTR;
    RecordSurface("VPP", in);
    // Pixels are copied only while pictures are captured, so that the encoder then captures what
    // VPP was given. Otherwise the output's pixels are left alone.
    if (CurrentScript().capturePictures) CopyPicture(session->allocator, in, out);
    out->Data.TimeStamp = in->Data.TimeStamp;
    if (CurrentScript().vppKeepsOutputs) {
      std::lock_guard<std::mutex> guard(session->lock);
      ++out->Data.Locked;
      session->vppKept.push_back(out);
    }
    *syncPoint = reinterpret_cast<mfxSyncPoint>(&session->vppDone);
  }
  return answer;
}

DOUBLE_EXPORT mfxStatus MFX_CDECL MFXVideoVPP_RunFrameVPPAsync(mfxSession session, mfxFrameSurface1* in, mfxFrameSurface1* out, mfxExtVppAuxData* unused3, mfxSyncPoint* syncPoint) {
  return Answer("MFXVideoVPP_RunFrameVPPAsync", [&] { return MFXVideoVPP_RunFrameVPPAsyncImpl(session, in, out, unused3, syncPoint); });
}

// The callback table is neither kept nor called; a session that is not null is enough for success.
static mfxStatus MFXVideoUSER_RegisterImpl(mfxSession session, mfxU32, const mfxPlugin*) {
  return ValidSession(session) ? MFX_ERR_NONE : MFX_ERR_INVALID_HANDLE;
}

DOUBLE_EXPORT mfxStatus MFX_CDECL MFXVideoUSER_Register(mfxSession session, mfxU32 unused1, const mfxPlugin* unused2) {
  return Answer("MFXVideoUSER_Register", [&] { return MFXVideoUSER_RegisterImpl(session, unused1, unused2); });
}

static mfxStatus MFXVideoUSER_UnregisterImpl(mfxSession session, mfxU32) {
  return ValidSession(session) ? MFX_ERR_NONE : MFX_ERR_INVALID_HANDLE;
}

DOUBLE_EXPORT mfxStatus MFX_CDECL MFXVideoUSER_Unregister(mfxSession session, mfxU32 unused1) {
  return Answer("MFXVideoUSER_Unregister", [&] { return MFXVideoUSER_UnregisterImpl(session, unused1); });
}

static mfxStatus MFXVideoUSER_LoadImpl(mfxSession session, const mfxPluginUID*, mfxU32) {
  return ValidSession(session) ? MFX_ERR_NONE : MFX_ERR_INVALID_HANDLE;
}

DOUBLE_EXPORT mfxStatus MFX_CDECL MFXVideoUSER_Load(mfxSession session, const mfxPluginUID* unused1, mfxU32 unused2) {
  return Answer("MFXVideoUSER_Load", [&] { return MFXVideoUSER_LoadImpl(session, unused1, unused2); });
}

static mfxStatus MFXVideoUSER_UnLoadImpl(mfxSession session, const mfxPluginUID*) {
  return ValidSession(session) ? MFX_ERR_NONE : MFX_ERR_INVALID_HANDLE;
}

DOUBLE_EXPORT mfxStatus MFX_CDECL MFXVideoUSER_UnLoad(mfxSession session, const mfxPluginUID* unused1) {
  return Answer("MFXVideoUSER_UnLoad", [&] { return MFXVideoUSER_UnLoadImpl(session, unused1); });
}

// ---- control interface ----------------------------------------------------

DOUBLE_EXPORT void Test_Reset() {
  std::lock_guard<std::mutex> lock(g_lock);
  g_script = MfxDoubleScript();
  g_initAnswer = MFX_ERR_NONE;
  g_reportedImpl = 0;
  g_failures.clear();
  g_callCounts.clear();
  g_vppAnswers.clear();
  // The records' storage goes too, so that tests that count the process's
  // heap see none of it.
  std::vector<std::string>().swap(g_calls);
  std::vector<std::pair<std::string, MfxDoubleCallParams>>().swap(g_params);
  std::vector<MfxDoubleSurfaceRecord>().swap(g_surfaces);
  std::vector<std::vector<mfxU8>>().swap(g_pictures);
  // The count of open sessions and the release generation are left alone, so sessions still open
  // go on being counted and their held frames stay held.
  g_framesCompleted = 0;
  g_nextDelay = 0;
}

DOUBLE_EXPORT void Test_SetInitAnswer(mfxStatus status) {
  std::lock_guard<std::mutex> lock(g_lock);
  g_initAnswer = status;
}

DOUBLE_EXPORT void Test_SetReportedImplementation(mfxIMPL impl) {
  std::lock_guard<std::mutex> lock(g_lock);
  g_reportedImpl = impl;
}

DOUBLE_EXPORT void Test_FailCall(const char* name, int occurrence, mfxStatus status) {
  std::lock_guard<std::mutex> lock(g_lock);
  g_failures[name][occurrence] = status;
}

DOUBLE_EXPORT void Test_SetVppAnswers(const mfxStatus* answers, int count) {
  std::lock_guard<std::mutex> lock(g_lock);
  // Replaces the queue, so unused answers from before are gone; a count of 0 empties it.
  g_vppAnswers.assign(answers, answers + count);
}

DOUBLE_EXPORT void Test_SetScript(const MfxDoubleScript* script) {
  std::lock_guard<std::mutex> lock(g_lock);
  g_script = *script;
  // A new script starts with the first of its own delays.
  g_nextDelay = 0;
}

// Releases the held frames of all sessions. The worker gets no signal, but with a held task it
// looks again after about 2 ms.
DOUBLE_EXPORT void Test_CompleteHeld() { ++g_releaseGeneration; }

DOUBLE_EXPORT int Test_CallCount() {
  std::lock_guard<std::mutex> lock(g_lock);
  return static_cast<int>(g_calls.size());
}

DOUBLE_EXPORT const char* Test_CallName(int index) {
  std::lock_guard<std::mutex> lock(g_lock);
  return index >= 0 && index < static_cast<int>(g_calls.size()) ? g_calls[index].c_str() : nullptr;
}

DOUBLE_EXPORT BOOL Test_CallParams(const char* name, int occurrence, MfxDoubleCallParams* out) {
  std::lock_guard<std::mutex> lock(g_lock);
  int seen = 0;
  for (const auto& entry : g_params) {
    // Occurrences count from 1 among the records of this name, not among the calls. If the script
    // replaced the answer of call 2, occurrence 2 is call 3.
    if (entry.first == name && ++seen == occurrence) {
      *out = entry.second;
      return TRUE;
    }
  }
  return FALSE;
}

DOUBLE_EXPORT int Test_SurfaceCount() {
  std::lock_guard<std::mutex> lock(g_lock);
  return static_cast<int>(g_surfaces.size());
}

DOUBLE_EXPORT BOOL Test_Surface(int index, MfxDoubleSurfaceRecord* out) {
  std::lock_guard<std::mutex> lock(g_lock);
  if (index < 0 || index >= static_cast<int>(g_surfaces.size())) return FALSE;
  *out = g_surfaces[index];
  return TRUE;
}

DOUBLE_EXPORT int Test_EncodedPicture(int index, mfxU8* buffer, int size) {
  std::lock_guard<std::mutex> lock(g_lock);
  if (index < 0 || index >= static_cast<int>(g_pictures.size())) return 0;
  const std::vector<mfxU8>& picture = g_pictures[index];
  // The size is returned whether or not the bytes were copied, so a caller can ask with a null
  // buffer first. A buffer that is too small stays untouched.
  if (buffer && size >= static_cast<int>(picture.size())) std::memcpy(buffer, picture.data(), picture.size());
  return static_cast<int>(picture.size());
}

DOUBLE_EXPORT int Test_FramesCompleted() {
  std::lock_guard<std::mutex> lock(g_lock);
  // Covers all sessions since Test_Reset, closed ones included.
  return g_framesCompleted;
}

DOUBLE_EXPORT int Test_OpenSessions() {
  std::lock_guard<std::mutex> lock(g_lock);
  return g_openSessions;
}

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    // Needed before a session opens, as MFXInit asks for the module's file name. The canned
    // streams are not read here, under the loader lock, but at the first encoder Init.
    g_module = instance;
    DisableThreadLibraryCalls(instance);
  }
  return TRUE;
}
