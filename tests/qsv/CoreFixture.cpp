/*
 * Builds the parameters, input pictures and encoder core that the tests work with, and collects
 * what the encoder hands back. A picture goes from Make through Submit into RunEncode; finished
 * bitstreams reach OnFrameReady, which copies the bytes, looks for the marker and an IDR slice,
 * and stores a unit for the test to fetch. The notifier's state is shared between the test and the
 * thread that delivers, under one mutex, with a condition variable for the waits. The remaining
 * functions read the process's heap and handle counts, repeating the reading until it matches or
 * settles.
 */
#include "CoreFixture.h"

#include <cstdio>
#include <cstring>

#include "EncoderParameters.h"

namespace qsvtest {

EncodeParamBlock EncoderBlock(mfxU16 cropW, mfxU16 cropH) {
  EncodeParamBlock block;
  block.params.mfx.CodecId = MFX_CODEC_AVC;
  InitCodingOption(&block);
  mfxFrameInfo& info = block.params.mfx.FrameInfo;
  info.FourCC = MFX_FOURCC_NV12;
  info.ChromaFormat = MFX_CHROMAFORMAT_YUV420;
  info.PicStruct = MFX_PICSTRUCT_PROGRESSIVE;
  info.CropW = cropW;
  info.CropH = cropH;
  SetFrameSize(&info, cropW, cropH);
  info.FrameRateExtN = 30;
  info.FrameRateExtD = 1;
  block.params.mfx.RateControlMethod = MFX_RATECONTROL_CBR;
  block.params.mfx.TargetKbps = 1000;
  block.params.mfx.MaxKbps = 1000;
  block.params.mfx.TargetUsage = 4;
  // A GOP of 16 with references three apart leaves room for two B frames between them, so coded
  // order can differ from input order.
  block.params.mfx.GopPicSize = 16;
  block.params.mfx.GopRefDist = 3;
  return block;
}

mfxVideoParam VppBlock(const EncodeParamBlock& encoder, mfxU32 inputFourcc) {
  mfxVideoParam vpp = {};
  vpp.vpp.In = encoder.params.mfx.FrameInfo;
  vpp.vpp.Out = encoder.params.mfx.FrameInfo;
  // Zero leaves input and output identical. Otherwise only the FourCC changes; sizes and
  // ChromaFormat stay the encoder's.
  if (inputFourcc) vpp.vpp.In.FourCC = inputFourcc;
  return vpp;
}

// The list does not move its elements, so the returned pointer stays good while further pictures
// are made, until Clear.
InputPicture* InputPictures::Make(const mfxFrameInfo& info, LONGLONG time) {
  pictures_.emplace_back();
  InputPicture& picture = pictures_.back();
  const size_t luma = static_cast<size_t>(info.Width) * info.Height;
  const bool packed = info.FourCC == MFX_FOURCC_YUY2;
  // YUY2 takes two bytes a pixel, the 4:2:0 formats one and a half: a 16x16 frame needs 512 or 384
  // bytes.
  picture.samples.assign(packed ? luma * 2 : luma * 3 / 2, 0);
  picture.surface = new mfxFrameSurface1();
  picture.surface->Info = info;
  mfxFrameData& data = picture.surface->Data;
  mfxU8* p = picture.samples.data();
  data.TimeStamp = ConvertToMfxTime(time);
  if (packed) {
    data.Pitch = static_cast<mfxU16>(info.Width * 2);
    // YUY2 stores Y0 U Y1 V, hence the chroma offsets 1 and 3.
    data.Y = p;
    data.U = p + 1;
    data.V = p + 3;
  } else {
    data.Pitch = info.Width;
    data.Y = p;
    // Distinct values per plane, so that plane mix-ups show.
    std::memset(p, 0x10, luma);
    std::memset(p + luma, 0x80, luma / 4);
    std::memset(p + luma * 5 / 4, 0xC0, luma / 4);
    if (info.FourCC == MFX_FOURCC_NV12) {
      data.UV = p + luma;
      data.V = p + luma + 1;
    } else {
      // In this layout the V plane comes before U: for 16x16, V starts at byte 256 and U at 320.
      data.V = p + luma;
      data.U = p + luma * 5 / 4;
    }
  }
  return &picture;
}

// The held flag is cleared first so that its value afterwards speaks of this picture alone. The
// descriptor pointer is dropped in either case, so a picture can be submitted once.
mfxStatus InputPictures::Submit(CMfxEncoder* core, InputPicture* picture) {
  core->m_bInputHeld = 0;
  const mfxStatus status = core->RunEncode(&picture->sample, picture->surface);
  if (!core->m_bInputHeld && !core->m_bUpstreamSurface) delete picture->surface;
  picture->surface = nullptr;
  return status;
}

bool ReadMarker(const std::vector<mfxU8>& bytes, int* frameOrder, mfxU64* timeStamp) {
  static const char kTag[] = "MfxRuntimeDouble";
  // The tag has 16 characters and the text 29 (2 + 8 + 3 + 16). Adding to i, rather than
  // subtracting from size(), keeps the unsigned comparison right for units shorter than 45 bytes.
  for (size_t i = 0; i + 16 + 29 <= bytes.size(); ++i) {
    if (std::memcmp(&bytes[i], kTag, 16) != 0) continue;
    char text[32] = {};
    std::memcpy(text, &bytes[i + 16], 29);
    unsigned order = 0;
    unsigned long long stamp = 0;
    // The first tag decides: if its text does not parse, the search ends and the outputs keep
    // their values.
    if (std::sscanf(text, "F=%8u T=%16llX", &order, &stamp) != 2) return false;
    *frameOrder = static_cast<int>(order);
    *timeStamp = stamp;
    return true;
  }
  return false;
}

// Looks for a 00 00 01 start code followed by NAL type 5, held in the low five bits: 0x65 & 31 =
// 5. Four-byte start codes match too, from their second byte.
bool IsIdrUnit(const std::vector<mfxU8>& bytes) {
  for (size_t i = 0; i + 3 < bytes.size(); ++i)
    if (bytes[i] == 0 && bytes[i + 1] == 0 && bytes[i + 2] == 1 && (bytes[i + 3] & 31) == 5) return true;
  return false;
}

mfxStatus RecordingNotifier::OnFrameReady(mfxBitstream* bitstream) {
  std::unique_lock<std::mutex> lock(lock_);
  DeliveredUnit unit;
  unit.bytes.assign(bitstream->Data + bitstream->DataOffset,
                    bitstream->Data + bitstream->DataOffset + bitstream->DataLength);
  ReadMarker(unit.bytes, &unit.frameOrder, &unit.timeStamp);
  unit.idr = IsIdrUnit(unit.bytes);
  units_.push_back(unit);
  mfxStatus answer = MFX_ERR_NONE;
  // The answer is taken before any blocking, so SetAnswers during a blocked call affects later
  // calls only.
  if (!answers_.empty()) {
    answer = answers_.front();
    answers_.pop_front();
  }
  if (block_) {
    blocked_ = true;
    changed_.notify_all();
    // Waiting releases the mutex, which lets the test call Units or BlockCalls meanwhile. There is
    // no timeout: BlockCalls(false) must follow.
    changed_.wait(lock, [this] { return !block_; });
    blocked_ = false;
  }
  changed_.notify_all();
  return answer;
}

void RecordingNotifier::SetAnswers(const std::vector<mfxStatus>& answers) {
  std::lock_guard<std::mutex> lock(lock_);
  answers_.assign(answers.begin(), answers.end());
}

void RecordingNotifier::BlockCalls(bool block) {
  std::lock_guard<std::mutex> lock(lock_);
  block_ = block;
  changed_.notify_all();
}

bool RecordingNotifier::WaitUntilBlocked(DWORD timeoutMs) {
  std::unique_lock<std::mutex> lock(lock_);
  return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return blocked_; });
}

bool RecordingNotifier::WaitForUnits(size_t count, DWORD timeoutMs) {
  std::unique_lock<std::mutex> lock(lock_);
  return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return units_.size() >= count; });
}

void RecordingNotifier::Clear() {
  std::lock_guard<std::mutex> lock(lock_);
  units_.clear();
}

std::vector<DeliveredUnit> RecordingNotifier::Units() {
  std::lock_guard<std::mutex> lock(lock_);
  return units_;
}

size_t HeapBytesInUse() {
  HANDLE heaps[64];
  const DWORD count = GetProcessHeaps(64, heaps);
  size_t total = 0;
  for (DWORD i = 0; i < count && i < 64; ++i) {
    // The lock keeps other threads from changing the heap during the walk; the zeroed entry makes
    // HeapWalk start at the beginning.
    if (!HeapLock(heaps[i])) continue;
    PROCESS_HEAP_ENTRY entry = {};
    while (HeapWalk(heaps[i], &entry))
      if (entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) total += entry.cbData;
    HeapUnlock(heaps[i]);
  }
  return total;
}

DWORD HandleCount() {
  DWORD count = 0;
  GetProcessHandleCount(GetCurrentProcess(), &count);
  return count;
}

size_t SettledHeapBytesInUse(size_t expected) {
  size_t bytes = HeapBytesInUse();
  for (int i = 0; i < 20 && bytes != expected; ++i) {
    Sleep(10);
    bytes = HeapBytesInUse();
  }
  // The last reading is returned even without a match, so the caller's comparison shows the
  // difference.
  return bytes;
}

DWORD SettledHandleCount(DWORD expected) {
  DWORD count = HandleCount();
  for (int i = 0; i < 20 && count != expected; ++i) {
    Sleep(10);
    count = HandleCount();
  }
  return count;
}

size_t StableHeapBytesInUse() {
  size_t last = HeapBytesInUse();
  for (int i = 0; i < 20; ++i) {
    Sleep(10);
    const size_t now = HeapBytesInUse();
    if (now == last) break;
    last = now;
  }
  return last;
}

DWORD StableHandleCount() {
  DWORD last = HandleCount();
  for (int i = 0; i < 20; ++i) {
    Sleep(10);
    const DWORD now = HandleCount();
    if (now == last) break;
    last = now;
  }
  return last;
}

std::unique_ptr<CMfxEncoder> CoreTest::MakeCore() {
  mfxStatus status = MFX_ERR_UNKNOWN;
  std::unique_ptr<CMfxEncoder> core(new CMfxEncoder(MFX_CODEC_AVC, 1, 1, &status));
  // EXPECT, because gtest's ASSERT macros cannot be used in a function that returns a value; the
  // core is returned even when the check fails.
  EXPECT_EQ(MFX_ERR_NONE, status);
  return core;
}

}  // namespace qsvtest
