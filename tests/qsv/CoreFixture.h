#pragma once
// What the encoder core's tests share: parameter blocks, input pictures in
// heap descriptors, a recording notifier, a counted sample and the
// process's heap and handle counts.
#include <windows.h>

#include <condition_variable>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <vector>

#include "EncodeParamBlock.h"
#include "MfxDoubleFixture.h"
#include "MfxEncoder.h"

namespace qsvtest {

// An NV12 AVC encoder at 30 frames a second, constant bit rate.
EncodeParamBlock EncoderBlock(mfxU16 cropW, mfxU16 cropH);
// VPP parameters from the encoder's picture, the input in another FourCC
// when given.
mfxVideoParam VppBlock(const EncodeParamBlock& encoder, mfxU32 inputFourcc = 0);

// A media sample stand-in: only the reference count matters to the core.
class CountedSample : public IUnknown {
 public:
  STDMETHODIMP QueryInterface(REFIID, void** ppv) override {
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&refs_)); }
  STDMETHODIMP_(ULONG) Release() override { return static_cast<ULONG>(InterlockedDecrement(&refs_)); }
  LONG References() const { return refs_; }

 private:
  volatile LONG refs_ = 1;
};

// One input picture: samples, a sample object and a heap descriptor, which
// the core takes over when it holds the input.
struct InputPicture {
  std::vector<mfxU8> samples;
  CountedSample sample;
  mfxFrameSurface1* surface = nullptr;
};

// Pictures stay alive until the test ends, as their media samples would
// while the core holds them.
class InputPictures {
 public:
  // A picture described like the encoder's (or VPP input's) frame.
  InputPicture* Make(const mfxFrameInfo& info, LONGLONG time);
  // RunEncode as the filter calls it: the descriptor is deleted unless the
  // core kept it.
  mfxStatus Submit(CMfxEncoder* core, InputPicture* picture);
  // Once the core holds none of them.
  void Clear() { pictures_.clear(); }

 private:
  std::list<InputPicture> pictures_;
};

struct DeliveredUnit {
  std::vector<mfxU8> bytes;
  int frameOrder = -1;  // from the double's marker
  mfxU64 timeStamp = 0;
  bool idr = false;
};

// Records every bitstream handed back; answers from a script (then 0) and
// can hold the sync thread inside a call until released.
class RecordingNotifier : public INotifier {
 public:
  mfxStatus OnFrameReady(mfxBitstream* bitstream) override;
  void SetAnswers(const std::vector<mfxStatus>& answers);
  void BlockCalls(bool block);
  // True once the sync thread is blocked in a call.
  bool WaitUntilBlocked(DWORD timeoutMs);
  bool WaitForUnits(size_t count, DWORD timeoutMs);
  std::vector<DeliveredUnit> Units();
  void Clear();

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<DeliveredUnit> units_;
  std::deque<mfxStatus> answers_;
  bool block_ = false;
  bool blocked_ = false;
};

// The frame order and time stamp the double wrote into a unit; false without.
bool ReadMarker(const std::vector<mfxU8>& bytes, int* frameOrder, mfxU64* timeStamp);
bool IsIdrUnit(const std::vector<mfxU8>& bytes);

// Bytes in use on every heap of the process, and its open handles.
size_t HeapBytesInUse();
DWORD HandleCount();
// The same, once threads that ended have finished going (Wine frees a few
// bytes of an ended thread a moment after it can be waited for): measured
// until it equals the expected value, at most for about 200 ms.
size_t SettledHeapBytesInUse(size_t expected);
DWORD SettledHandleCount(DWORD expected);
// A count to compare with: two readings 10 ms apart that agree.
size_t StableHeapBytesInUse();
DWORD StableHandleCount();

class CoreTest : public MfxDoubleTest {
 protected:
  std::unique_ptr<CMfxEncoder> MakeCore();
  // Both doubles report a hardware implementation when asked for hardware.
  InputPictures pictures_;
  RecordingNotifier notifier_;
};

}  // namespace qsvtest
