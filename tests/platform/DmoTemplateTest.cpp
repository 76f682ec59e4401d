// The IMediaObject template's own rules, checked on the pass-through DMO.
#include <gtest/gtest.h>


#include "PassThroughDmo.h"
#include "TestMediaBuffer.h"
#include "com_ptr.h"
#include "VideoTypes.h"
#include "com/ComModule.h"
#include "watchdog.h"

using platformtest::TestMediaBuffer;
using testsupport::ComPtr;

namespace {

// Creates the object directly, without a class factory or an initialized apartment. The call log
// is shared by all PassThroughDmo objects, so it is cleared last in SetUp and each test sees only
// its own calls.
class DmoTemplate : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(S_OK, CreateComObject<PassThroughDmo>(nullptr, IID_IMediaObject, dmo_.OutVoid()));
    video_ = platformtest::VideoInfoType(16, 16);
    PassThroughDmo::ClearCallLog();
  }
  // DMO_MEDIA_TYPE and AM_MEDIA_TYPE have the same layout, which is what makes this cast work.
  const DMO_MEDIA_TYPE* Video() const { return reinterpret_cast<const DMO_MEDIA_TYPE*>(&video_); }
  // The order matters: the output type is refused while the input type is unset.
  void SetBothTypes() {
    ASSERT_EQ(S_OK, dmo_->SetInputType(0, Video(), 0));
    ASSERT_EQ(S_OK, dmo_->SetOutputType(0, Video(), 0));
  }

  ComPtr<IMediaObject> dmo_;
  CMediaType video_;
};

// Stream 0 is the only one in each direction, so 1 is the first index out of range. The other
// arguments are valid, leaving the index as the sole reason for refusal.
TEST_F(DmoTemplate, StreamIndicesAreValidated) {
  DWORD flags = 0;
  DWORD a = 0, b = 0, c = 0;
  REFERENCE_TIME latency = 0;
  DMO_MEDIA_TYPE type = {};
  auto* buffer = new TestMediaBuffer(16);
  const HRESULT bad = DMO_E_INVALIDSTREAMINDEX;
  EXPECT_EQ(bad, dmo_->GetInputStreamInfo(1, &flags));
  EXPECT_EQ(bad, dmo_->GetOutputStreamInfo(1, &flags));
  EXPECT_EQ(bad, dmo_->GetInputType(1, 0, &type));
  EXPECT_EQ(bad, dmo_->GetOutputType(1, 0, &type));
  EXPECT_EQ(bad, dmo_->SetInputType(1, Video(), 0));
  EXPECT_EQ(bad, dmo_->SetOutputType(1, Video(), 0));
  EXPECT_EQ(bad, dmo_->GetInputCurrentType(1, &type));
  EXPECT_EQ(bad, dmo_->GetOutputCurrentType(1, &type));
  EXPECT_EQ(bad, dmo_->GetInputSizeInfo(1, &a, &b, &c));
  EXPECT_EQ(bad, dmo_->GetOutputSizeInfo(1, &a, &b));
  EXPECT_EQ(bad, dmo_->GetInputMaxLatency(1, &latency));
  EXPECT_EQ(bad, dmo_->SetInputMaxLatency(1, 0));
  EXPECT_EQ(bad, dmo_->Discontinuity(1));
  EXPECT_EQ(bad, dmo_->GetInputStatus(1, &flags));
  EXPECT_EQ(bad, dmo_->ProcessInput(1, buffer, 0, 0, 0));
  buffer->Release();
  // The template must reject a bad index before it calls into the derived class.
  EXPECT_TRUE(PassThroughDmo::CallLog().empty()) << "nothing reaches the DMO";
}

TEST_F(DmoTemplate, NullPointersAreRefused) {
  DWORD inputs = 0;
  EXPECT_EQ(E_POINTER, dmo_->GetStreamCount(&inputs, nullptr));
  EXPECT_EQ(E_POINTER, dmo_->GetInputStreamInfo(0, nullptr));
  EXPECT_EQ(E_POINTER, dmo_->SetInputType(0, nullptr, 0));
  EXPECT_EQ(E_POINTER, dmo_->GetInputCurrentType(0, nullptr));
  EXPECT_EQ(E_POINTER, dmo_->ProcessInput(0, nullptr, 0, 0, 0));
  DMO_OUTPUT_DATA_BUFFER out = {};
  // The buffer count of 1 is correct here, so only the missing status pointer can be the cause.
  EXPECT_EQ(E_POINTER, dmo_->ProcessOutput(0, 1, &out, nullptr));
  DWORD status = 0;
  EXPECT_EQ(E_INVALIDARG, dmo_->ProcessOutput(0, 2, &out, &status)) << "one buffer per output stream";
  // 0x10 is not a flag ProcessOutput accepts; the count is right again.
  EXPECT_EQ(E_INVALIDARG, dmo_->ProcessOutput(0x10, 1, &out, &status));
  EXPECT_EQ(E_INVALIDARG, dmo_->SetInputType(0, Video(), 0x4)) << "unknown set-type flag";
}

TEST_F(DmoTemplate, TypesAreTestedSetAndCleared) {
  DMO_MEDIA_TYPE current = {};
  EXPECT_EQ(DMO_E_TYPE_NOT_SET, dmo_->GetInputCurrentType(0, &current));
  EXPECT_EQ(DMO_E_TYPE_NOT_SET, dmo_->SetOutputType(0, Video(), 0)) << "output needs the input type";

  // Test-only checks the type without storing it, so the type is still unset afterwards.
  EXPECT_EQ(S_OK, dmo_->SetInputType(0, Video(), DMO_SET_TYPEF_TEST_ONLY));
  EXPECT_EQ(DMO_E_TYPE_NOT_SET, dmo_->GetInputCurrentType(0, &current)) << "a test sets nothing";

  CMediaType audio(&MEDIATYPE_Audio);
  EXPECT_EQ(DMO_E_INVALIDTYPE,
            dmo_->SetInputType(0, reinterpret_cast<const DMO_MEDIA_TYPE*>(&audio), 0));

  ASSERT_EQ(S_OK, dmo_->SetInputType(0, Video(), 0));
  ASSERT_EQ(S_OK, dmo_->GetInputCurrentType(0, &current));
  EXPECT_TRUE(video_ == *reinterpret_cast<AM_MEDIA_TYPE*>(&current));
  // The getter hands out a copy with its own format block, which the caller has to free.
  MoFreeMediaType(&current);

  DMO_MEDIA_TYPE offered = {};
  ASSERT_EQ(S_OK, dmo_->GetOutputType(0, 0, &offered));
  EXPECT_EQ(S_OK, dmo_->SetOutputType(0, &offered, 0));
  MoFreeMediaType(&offered);
  // Index 0 was the single type on offer, so enumeration ends at 1.
  EXPECT_EQ(DMO_E_NO_MORE_ITEMS, dmo_->GetOutputType(0, 1, &offered));

  // A null type is allowed together with the clear flag, whereas without it the same call gives
  // E_POINTER.
  EXPECT_EQ(S_OK, dmo_->SetInputType(0, nullptr, DMO_SET_TYPEF_CLEAR));
  EXPECT_EQ(DMO_E_TYPE_NOT_SET, dmo_->GetInputCurrentType(0, &current));
  DWORD size = 0, lookahead = 0, alignment = 0;
  EXPECT_EQ(DMO_E_TYPE_NOT_SET, dmo_->GetInputSizeInfo(0, &size, &lookahead, &alignment));
  // Clearing the input leaves the output type set, so the output size is still known.
  EXPECT_EQ(S_OK, dmo_->GetOutputSizeInfo(0, &size, &alignment)) << "the output type stays";
}

TEST_F(DmoTemplate, ProcessingNeedsTypesAndAllocatesOnce) {
  auto* input = new TestMediaBuffer(video_.GetSampleSize());
  // A media buffer has a capacity and a current length; the length has to be set for the buffer to
  // count as holding data.
  input->SetLength(video_.GetSampleSize());
  EXPECT_EQ(DMO_E_TYPE_NOT_SET, dmo_->ProcessInput(0, input, 0, 0, 0));
  // This early attempt fails for want of types and must not show up as an allocation in the count
  // below.
  EXPECT_EQ(DMO_E_TYPE_NOT_SET, dmo_->AllocateStreamingResources());
  SetBothTypes();

  DWORD status = 0;
  ASSERT_EQ(S_OK, dmo_->GetInputStatus(0, &status));
  EXPECT_EQ(static_cast<DWORD>(DMO_INPUT_STATUSF_ACCEPT_DATA), status);
  // The time flag marks the 1000 as valid. The length of 0 comes without its own flag and so
  // carries no meaning.
  ASSERT_EQ(S_OK, dmo_->ProcessInput(0, input, DMO_INPUT_DATA_BUFFERF_TIME | DMO_INPUT_DATA_BUFFERF_SYNCPOINT, 1000, 0));
  ASSERT_EQ(S_OK, dmo_->GetInputStatus(0, &status));
  EXPECT_EQ(0u, status) << "a held buffer blocks input";
  EXPECT_EQ(DMO_E_NOTACCEPTING, dmo_->ProcessInput(0, input, 0, 0, 0));

  auto* output = new TestMediaBuffer(video_.GetSampleSize());
  DMO_OUTPUT_DATA_BUFFER out = {};
  out.pBuffer = output;
  // Taking the output releases the held input, and the flags and timestamp given with it come back
  // unchanged.
  ASSERT_EQ(S_OK, dmo_->ProcessOutput(0, 1, &out, &status));
  EXPECT_EQ(static_cast<DWORD>(DMO_OUTPUT_DATA_BUFFERF_TIME | DMO_OUTPUT_DATA_BUFFERF_SYNCPOINT), out.dwStatus);
  EXPECT_EQ(1000, out.rtTimestamp);
  EXPECT_EQ(S_FALSE, dmo_->ProcessOutput(0, 1, &out, &status)) << "nothing left";

  // The test never allocates successfully by itself, so there is something to free only because
  // processing allocated on demand.
  EXPECT_EQ(S_OK, dmo_->FreeStreamingResources());
  EXPECT_EQ(S_OK, dmo_->FreeStreamingResources()) << "freeing twice is harmless";
  auto calls = PassThroughDmo::CallLog();
  int allocations = 0, frees = 0;
  for (const auto& call : calls) {
    // Each comparison adds 1 or 0. One free for two FreeStreamingResources calls shows that the
    // second stops in the template.
    allocations += call == "AllocateStreamingResources";
    frees += call == "FreeStreamingResources";
  }
  EXPECT_EQ(1, allocations);
  EXPECT_EQ(1, frees);
  output->Release();
  input->Release();
}

// The counts are thrown away; what matters is whether the call returns while another thread holds
// the lock.
DWORD WINAPI CountStreams(LPVOID parameter) {
  DWORD inputs = 0, outputs = 0;
  static_cast<IMediaObject*>(parameter)->GetStreamCount(&inputs, &outputs);
  return 0;
}

TEST_F(DmoTemplate, LockHoldsOtherCallersOff) {
  // A lock that is never released would leave the INFINITE wait below hanging, so the watchdog
  // bounds the whole test.
  testsupport::RunWithWatchdog("LockHoldsOtherCallersOff", 30000, [&] {
    ASSERT_EQ(S_OK, dmo_->Lock(TRUE));
    // The call has to come from a second thread, as the lock is meant to stop callers other than
    // its holder.
    HANDLE caller = CreateThread(nullptr, 0, &CountStreams, dmo_.Get(), 0, nullptr);
    // Only one direction can be seen without timing: the call must not finish.
    EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), WaitForSingleObject(caller, 200));
    ASSERT_EQ(S_OK, dmo_->Lock(FALSE));
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(caller, INFINITE));
    CloseHandle(caller);
  });
}

}  // namespace
