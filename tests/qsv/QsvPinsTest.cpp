// The Quick Sync object's input pin: the surfaces it asks of its upstream
// filter, the allocators it refuses, and what it shares with an upstream
// Media SDK decoder (memory type, session, frame allocator, Direct3D device).
#include <gtest/gtest.h>

#include <d3d9.h>
#include <dxva2api.h>
#include <mferror.h>
#include <mfidl.h>
#include <objbase.h>

#include <cstdio>
#include <string>
#include <vector>

#include "EncVideoFilterPins.h"
#include "GraphHelpers.h"
#include "QsvFilterFixture.h"
#include "QsvInterfaces.h"
#include "QsvVideoTypes.h"
#include "ScriptedSource.h"
#include "mfx/MfxFrameAllocator.h"

using platformtest::Graph;
using platformtest::PinOf;
using qsvtest::VideoFormat;
using testsupport::ComPtr;

namespace {

constexpr DWORD kNV12 = MAKEFOURCC('N', 'V', '1', '2');
constexpr DWORD kI420 = MAKEFOURCC('I', '4', '2', '0');

// Source -> Quick Sync object; the object's output stays unconnected.
class QsvPinsTest : public qsvtest::QsvFilterTest {
 protected:
  void SetUp() override {
    QsvFilterTest::SetUp();
    // The filter graph and the memory allocator are COM objects, so COM has to be ready before
    // Connect or Allocator is called.
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
  }
  void TearDown() override {
    // Everything that holds a COM object is let go before CoUninitialize, and the base class then
    // removes the registry key when no filter is left to use it.
    Dismantle();
    CoUninitialize();
    QsvFilterTest::TearDown();
  }
  // Makes a source and a filter and joins them in a graph without any filter between them. A
  // failed ASSERT in here returns from Connect only, not from the test that called it. Call
  // Dismantle before connecting again, since the pointers to the earlier source and filter are
  // overwritten.
  void Connect(const VideoFormat& format) {
    format_ = format;
    source_ = ScriptedSource::Create(qsvtest::VideoInfoType(format), qsvtest::AlignedPictureBytes(format));
    filter_ = MakeFilter();
    ASSERT_NE(nullptr, filter_);
    // base_ holds a second reference beside the one in filter_; Dismantle has to give back both.
    filter_->NonDelegatingQueryInterface(IID_IBaseFilter, base_.OutVoid());
    ASSERT_EQ(S_OK, graph_.Create());
    ASSERT_EQ(S_OK, graph_.Add(source_, L"Source"));
    ASSERT_EQ(S_OK, graph_.Add(base_.Get(), L"Quick Sync"));
    ASSERT_EQ(S_OK, graph_.ConnectDirect(source_->OutputPin(), PinOf(base_.Get(), PINDIR_INPUT)));
  }
  // The graph goes first, while the filters it holds are still kept alive by the references here.
  // Tests that loop call this after each row and TearDown calls it once more, so the pointers are
  // set to null and a second call finds nothing left to release.
  void Dismantle() {
    graph_.Release();
    base_.Reset();
    ReleaseFilter(&filter_);
    if (source_) source_->Release();
    source_ = nullptr;
  }
  IPin* Input() { return PinOf(base_.Get(), PINDIR_INPUT); }
  ComPtr<IMemInputPin> MemInput() {
    ComPtr<IMemInputPin> pin;
    Input()->QueryInterface(IID_IMemInputPin, pin.OutVoid());
    return pin;
  }
  ComPtr<IMemAllocator> Allocator(long count, long size) {
    ComPtr<IMemAllocator> allocator;
    EXPECT_EQ(S_OK, CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER, IID_IMemAllocator,
                                     allocator.OutVoid()));
    // In order: buffer count, buffer size, alignment 1 and no prefix. The filter asks for an
    // alignment of 16, yet allocators made here are accepted when count and size are enough.
    ALLOCATOR_PROPERTIES asked = {count, size, 1, 0}, actual = {};
    EXPECT_EQ(S_OK, allocator->SetProperties(&asked, &actual));
    return allocator;
  }

  VideoFormat format_ = {};
  ScriptedSource* source_ = nullptr;
  CH264EncVideoFilter* filter_ = nullptr;
  ComPtr<IBaseFilter> base_;
  Graph graph_;
};

TEST_F(QsvPinsTest, SurfaceCountsFollowTheEncoderAndVppRequests) {
  // Without a VPP stage the result is the encoder's pair of counts. With one, the encoder's counts
  // and those of the VPP output are added, and the VPP input's counts replace the sums where they
  // are larger. Counts that a script does not set keep the script's defaults.
  const struct {
    const char* what;
    VideoFormat format;
    MfxDoubleScript script;
    long bufferSize;
    mfxU16 minimum, suggested;
  } cases[] = {
      {"no VPP stage: the encoder's own counts", {kNV12, 176, 144}, [] {
         MfxDoubleScript s;
         s.encodeMin = 4, s.encodeSuggested = 7;
         return s;
       }(), 1000, 4, 7},
      {"VPP output and encoder add up", {kI420, 176, 144}, [] {
         MfxDoubleScript s;
         // The sums are 2 + 1 = 3 and 3 + 2 = 5.
         s.encodeMin = 2, s.encodeSuggested = 3, s.vppOutMin = 1, s.vppOutSuggested = 2;
         return s;
       }(), 1000, 3, 5},
      {"the VPP input may need more", {kI420, 176, 144}, [] {
         MfxDoubleScript s;
         s.vppInMin = 6, s.vppInSuggested = 9;
         return s;
       }(), 1000, 6, 9},
      {"sums are 16-bit", {kI420, 176, 144}, [] {
         MfxDoubleScript s;
         // 3 + 65535 = 65538, which is 2 in 16 bits. The VPP input asks for 2 as well, so the
         // result is 2, below the minimum of 3; with a wider sum it would be 65538.
         s.encodeSuggested = 3, s.vppOutSuggested = 65535, s.vppInSuggested = 2;
         return s;
       }(), 1000, 3, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears the previous row's script, so that counts the new one leaves alone are defaults
    // again. The script is in place before Connect because pins agree on an allocator while they
    // connect, and the counts may be asked for then.
    hardware_.Reset();
    hardware_.SetScript(c.script);
    Connect(c.format);
    mfxU16 minimum = 0, suggested = 0;
    ASSERT_EQ(S_OK, filter_->QuerySurfaceCounts(c.bufferSize, &minimum, &suggested));
    EXPECT_EQ(c.minimum, minimum);
    EXPECT_EQ(c.suggested, suggested);
    // The core remembers the suggested count, not the minimum.
    EXPECT_EQ(c.suggested, filter_->Core()->m_nUpstreamSurfaces);
    // A hardware session: the memory patterns of video memory.
    EXPECT_EQ(MFX_IOPATTERN_IN_VIDEO_MEMORY, filter_->EncoderParams().params.IOPattern);
    // This holds for the NV12 row too, where the VPP has no part in the counts.
    EXPECT_EQ(MFX_IOPATTERN_IN_VIDEO_MEMORY | MFX_IOPATTERN_OUT_VIDEO_MEMORY, filter_->VppParams().IOPattern);
    Dismantle();
  }
}

TEST_F(QsvPinsTest, ASoftwareSessionAsksForSystemMemory) {
  // Has to be set before Connect makes the filter. With the hardware session refused, the filter
  // goes on with a software one, which the memory patterns below show.
  hardware_.SetInitAnswer(MFX_ERR_UNSUPPORTED);
  Connect({kI420, 176, 144});
  mfxU16 minimum = 0, suggested = 0;
  ASSERT_EQ(S_OK, filter_->QuerySurfaceCounts(1000, &minimum, &suggested));
  EXPECT_EQ(MFX_IOPATTERN_IN_SYSTEM_MEMORY, filter_->EncoderParams().params.IOPattern);
  EXPECT_EQ(MFX_IOPATTERN_IN_SYSTEM_MEMORY | MFX_IOPATTERN_OUT_SYSTEM_MEMORY, filter_->VppParams().IOPattern);
  // Nothing of video memory on the pin either.
  ComPtr<IMFGetService> service;
  // The same query succeeds on a hardware session, so the pin's answer depends on the kind of
  // session behind it.
  EXPECT_EQ(E_NOINTERFACE, Input()->QueryInterface(__uuidof(IMFGetService), service.OutVoid()));
}

TEST_F(QsvPinsTest, ALargePictureLimitsTheVppDepth) {
  MfxDoubleScript script;
  script.encodeMin = 1;
  hardware_.SetScript(script);
  Connect({kI420, 176, 144});
  mfxU16 minimum = 0, suggested = 0;
  // The limit is judged by the size passed in; the connected picture stays 176x144. The size at
  // the limit is asked for first, so that a depth of 1 can only come from the second call, which
  // is one byte above it.
  ASSERT_EQ(S_OK, filter_->QuerySurfaceCounts(4000000, &minimum, &suggested));
  const mfxU16 before = filter_->VppParams().AsyncDepth;
  ASSERT_EQ(S_OK, filter_->QuerySurfaceCounts(4000001, &minimum, &suggested));
  EXPECT_EQ(1, filter_->VppParams().AsyncDepth);
  EXPECT_NE(1, before) << "4,000,000 bytes is not yet large";
}

TEST_F(QsvPinsTest, RefusalsAndMissingAnswers) {
  Connect({kI420, 176, 144});
  // Two different numbers that no query here returns, so that an untouched output can be
  // recognised.
  mfxU16 minimum = 11, suggested = 12;
  EXPECT_EQ(E_POINTER, filter_->QuerySurfaceCounts(1000, nullptr, &suggested));
  EXPECT_EQ(E_POINTER, filter_->QuerySurfaceCounts(1000, &minimum, nullptr));

  hardware_.FailCall("MFXQueryIMPL", 0, MFX_ERR_UNKNOWN);
  EXPECT_EQ(S_OK, filter_->QuerySurfaceCounts(1000, &minimum, &suggested));
  EXPECT_EQ(11, minimum) << "the session cannot say: nothing changes";
  EXPECT_EQ(12, suggested);
  ALLOCATOR_PROPERTIES properties = {};
  ASSERT_EQ(S_OK, MemInput()->GetAllocatorRequirements(&properties));
  // The query succeeded but supplied no count, so the pin stays with its default of 16 buffers.
  EXPECT_EQ(16, properties.cBuffers);

  // Removes the MFXQueryIMPL failure. The session can answer again, and the query gets as far as
  // the VPP call that is to fail.
  hardware_.Reset();
  hardware_.FailCall("MFXVideoVPP_QueryIOSurf", 0, MFX_ERR_UNSUPPORTED);
  // An error from the runtime reaches the caller of QuerySurfaceCounts as E_UNEXPECTED, but the
  // pin's allocator requirements still succeed.
  EXPECT_EQ(E_UNEXPECTED, filter_->QuerySurfaceCounts(1000, &minimum, &suggested));
  EXPECT_EQ(S_OK, MemInput()->GetAllocatorRequirements(&properties));
  EXPECT_EQ(16, properties.cBuffers) << "a refused query keeps the default count";
}

TEST_F(QsvPinsTest, TheEncoderQueryDecidesWithoutAVppStage) {
  Connect({kNV12, 176, 144});
  // Set after Connect, so that the connection itself is made with a runtime that answers. NV12
  // goes to the encoder directly, which makes this call the one that decides.
  hardware_.FailCall("MFXVideoENCODE_QueryIOSurf", 0, MFX_ERR_INVALID_VIDEO_PARAM);
  mfxU16 minimum = 0, suggested = 0;
  EXPECT_EQ(E_UNEXPECTED, filter_->QuerySurfaceCounts(1000, &minimum, &suggested));
  hardware_.Reset();
  // In mfxStatus errors are negative and warnings positive, so a test for anything other than
  // MFX_ERR_NONE would wrongly refuse this one.
  hardware_.FailCall("MFXVideoENCODE_QueryIOSurf", 0, MFX_WRN_PARTIAL_ACCELERATION);
  EXPECT_EQ(S_OK, filter_->QuerySurfaceCounts(1000, &minimum, &suggested)) << "a warning counts as success";
}

TEST_F(QsvPinsTest, AllocatorRequirementsAreOneAlignedPicture) {
  // A buffer holds the height rounded up to 32 rows, times the bytes of a line whose width is
  // rounded up to 16. For NV12 at 176x144 that is 160 x 264 = 42,240. For I420 at 170x-100 the
  // sign is dropped: 128 x 264 = 33,792. RGB32 at 641x145 takes 160 x 2624 = 419,840; the width
  // goes up to 656 here although the encoder crops to 640, because the buffer has to hold the
  // picture as it arrives.
  const struct {
    VideoFormat format;
    long size;
  } cases[] = {
      {{kNV12, 176, 144}, 160 * (176 * 12 / 8)},
      {{kI420, 170, -100}, 128 * ((176 * 12 + 7) / 8)},
      {{BI_RGB, 641, 145}, 160 * (656 * 4)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format.width);
    hardware_.Reset();
    MfxDoubleScript script;
    script.encodeSuggested = 5;
    hardware_.SetScript(script);
    Connect(c.format);
    ALLOCATOR_PROPERTIES properties = {};
    ASSERT_EQ(S_OK, MemInput()->GetAllocatorRequirements(&properties));
    EXPECT_EQ(c.size, properties.cbBuffer);
    EXPECT_EQ(16, properties.cbAlign);
    EXPECT_EQ(0, properties.cbPrefix);
    mfxU16 minimum = 0, suggested = 0;
    ASSERT_EQ(S_OK, filter_->QuerySurfaceCounts(properties.cbBuffer, &minimum, &suggested));
    // Compared with the query's answer rather than with the scripted 5, because for I420 the
    // surfaces of the VPP output are added to it.
    EXPECT_EQ(suggested, properties.cBuffers);
    EXPECT_EQ(E_POINTER, MemInput()->GetAllocatorRequirements(nullptr));
    Dismantle();
  }
}

TEST_F(QsvPinsTest, AnAllocatorSmallerThanRequiredIsRefused) {
  Connect({kNV12, 176, 144});
  ALLOCATOR_PROPERTIES required = {};
  ASSERT_EQ(S_OK, MemInput()->GetAllocatorRequirements(&required));
  // Both count and size have to reach what the pin asked for. More of either is accepted, while
  // one buffer or one byte less is enough for a refusal.
  const struct {
    long count, size;
    HRESULT expected;
  } cases[] = {
      {required.cBuffers, required.cbBuffer, S_OK},
      {required.cBuffers + 4, required.cbBuffer + 100, S_OK},
      {required.cBuffers - 1, required.cbBuffer, E_FAIL},
      {required.cBuffers, required.cbBuffer - 1, E_FAIL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.count << " x " << c.size);
    ComPtr<IMemAllocator> allocator = Allocator(c.count, c.size);
    EXPECT_EQ(c.expected, MemInput()->NotifyAllocator(allocator.Get(), FALSE));
  }
  // A null pointer has its own error, apart from the E_FAIL of an allocator that is too small.
  EXPECT_EQ(E_POINTER, MemInput()->NotifyAllocator(nullptr, FALSE));
}

TEST_F(QsvPinsTest, AnUpstreamDecoderReachesTheSharingInterfacesThroughThePin) {
  // The flag names the stage that reads the upstream surfaces first: NV12 goes straight to the
  // encoder, while I420 enters through the VPP input.
  const struct {
    DWORD fourcc;
    DWORD flags;
  } cases[] = {{kNV12, MFX_MEMTYPE_FROM_ENCODE}, {kI420, MFX_MEMTYPE_FROM_VPPIN}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flags);
    Connect({c.fourcc, 176, 144});
    ComPtr<IExposeMfxMemTypeFlags> memType;
    // Asked of the pin and not of the filter, since the connected pin is what an upstream decoder
    // has in hand.
    ASSERT_EQ(S_OK, Input()->QueryInterface(IID_IExposeMfxMemTypeFlags, memType.OutVoid()));
    DWORD flags = 0;
    EXPECT_EQ(E_POINTER, memType->GetMemTypeFlags(nullptr));
    ASSERT_EQ(S_OK, memType->GetMemTypeFlags(&flags));
    EXPECT_EQ(c.flags, flags);
    ComPtr<IShareMfxSession> share;
    ASSERT_EQ(S_OK, Input()->QueryInterface(IID_IShareMfxSession, share.OutVoid()));
    void* session = nullptr;
    EXPECT_EQ(E_POINTER, share->GetMfxSession(nullptr));
    ASSERT_EQ(S_OK, share->GetMfxSession(&session));
    // The upstream filter is given the very session the core uses, not a new one.
    EXPECT_EQ(static_cast<void*>(filter_->Core()->Session()), session);
    EXPECT_EQ(S_OK, share->SetSessionShared());
    Dismantle();
  }
}

// An allocator that may carry the Media SDK frame allocator of its filter,
// and an input pin that answers with it.
class SharingAllocator : public IMemAllocator, public IMfxFrameAllocatorSource {
 public:
  STDMETHODIMP QueryInterface(REFIID iid, void** ppv) override {
    // IUnknown is always answered with the IMemAllocator pointer, because COM tells objects apart
    // by that pointer. With offersFrames off, the object looks like any plain allocator.
    if (iid == IID_IUnknown || iid == IID_IMemAllocator) {
      *ppv = static_cast<IMemAllocator*>(this);
    } else if (iid == IID_IMfxFrameAllocatorSource && offersFrames) {
      *ppv = static_cast<IMfxFrameAllocatorSource*>(this);
    } else {
      *ppv = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
  // Reaching zero deletes nothing: the object lives on the test's stack, and the count is there
  // for the test to read.
  STDMETHODIMP_(ULONG) Release() override { return --refs; }
  STDMETHODIMP SetProperties(ALLOCATOR_PROPERTIES*, ALLOCATOR_PROPERTIES*) override { return E_NOTIMPL; }
  STDMETHODIMP GetProperties(ALLOCATOR_PROPERTIES*) override { return E_NOTIMPL; }
  STDMETHODIMP Commit() override { return S_OK; }
  STDMETHODIMP Decommit() override { return S_OK; }
  STDMETHODIMP GetBuffer(IMediaSample**, REFERENCE_TIME*, REFERENCE_TIME*, DWORD) override { return E_NOTIMPL; }
  STDMETHODIMP ReleaseBuffer(IMediaSample*) override { return E_NOTIMPL; }
  // Pointer and result are independent, so a row can hand out a usable pointer together with
  // E_FAIL, or a null pointer with S_OK. The filter has to check both.
  STDMETHODIMP GetFrameAllocator(MFXFrameAllocator** allocator) override {
    *allocator = frames;
    return frameAnswer;
  }

  bool offersFrames = true;
  MFXFrameAllocator* frames = nullptr;
  HRESULT frameAnswer = S_OK;
  // Starts at 1 for the test itself, so a value of 1 afterwards means that every reference taken
  // was given back.
  ULONG refs = 1;
};

class AllocatorPin : public IMemInputPin {
 public:
  explicit AllocatorPin(SharingAllocator* allocator) : allocator_(allocator) {}
  STDMETHODIMP QueryInterface(REFIID iid, void** ppv) override {
    if (iid == IID_IUnknown || iid == IID_IMemInputPin) {
      *ppv = static_cast<IMemInputPin*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
  STDMETHODIMP_(ULONG) Release() override { return --refs; }
  STDMETHODIMP GetAllocator(IMemAllocator** allocator) override {
    // Makes the row without an allocator: the filter has to pass the failure on and must not use
    // the pointer.
    if (!allocator_) return VFW_E_NO_ALLOCATOR;
    // The reference belongs to the caller, as COM requires, and the filter has to release it
    // whether or not it finds a frame allocator.
    allocator_->AddRef();
    *allocator = allocator_;
    return S_OK;
  }
  STDMETHODIMP NotifyAllocator(IMemAllocator*, BOOL) override { return S_OK; }
  STDMETHODIMP GetAllocatorRequirements(ALLOCATOR_PROPERTIES*) override { return E_NOTIMPL; }
  STDMETHODIMP Receive(IMediaSample*) override { return E_NOTIMPL; }
  STDMETHODIMP ReceiveMultiple(IMediaSample**, long, long*) override { return E_NOTIMPL; }
  STDMETHODIMP ReceiveCanBlock() override { return S_FALSE; }
  // ConnectDownstreamAllocator takes it as a pin and only asks it for IMemInputPin.
  IPin* AsPin() { return reinterpret_cast<IPin*>(static_cast<IUnknown*>(this)); }

  ULONG refs = 1;

 private:
  // Borrowed without a reference, so that the allocator's count shows only what the filter does.
  SharingAllocator* allocator_;
};

TEST_F(QsvPinsTest, TheUpstreamFrameAllocatorGoesToTheCore) {
  // Declared outside the loop so that it outlives each filter that has been given a pointer to it.
  SysMemFrameAllocator frames;
  frames.Init(nullptr);
  // An allocator that does not know the frame allocator interface is no error and leaves the core
  // alone. Once the interface is offered, it must yield both S_OK and a pointer: anything else
  // fails the call, and the runtime is not given an allocator.
  const struct {
    const char* what;
    bool hasAllocator, offersFrames, framesGiven;
    HRESULT frameAnswer;
    HRESULT expected;
    int setAllocatorCalls;
  } cases[] = {
      {"a plain allocator", true, false, false, S_OK, S_OK, 0},
      {"the frame allocator is taken", true, true, true, S_OK, S_OK, 1},
      {"no allocator", false, false, false, S_OK, E_FAIL, 0},
      {"the frame allocator refused", true, true, true, E_FAIL, E_FAIL, 0},
      {"no frame allocator given", true, true, false, S_OK, E_FAIL, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Also starts the call count afresh, so that CountCalls below sees this row's calls only.
    hardware_.Reset();
    // No graph is needed here: the filter is made alone and the pin is passed to it directly.
    filter_ = MakeFilter();
    ASSERT_NE(nullptr, filter_);
    SharingAllocator allocator;
    allocator.offersFrames = c.offersFrames;
    allocator.frames = c.framesGiven ? &frames : nullptr;
    allocator.frameAnswer = c.frameAnswer;
    AllocatorPin pin(c.hasAllocator ? &allocator : nullptr);
    EXPECT_EQ(c.expected, filter_->ConnectDownstreamAllocator(pin.AsPin()));
    EXPECT_EQ(c.setAllocatorCalls, hardware_.CountCalls("MFXVideoCORE_SetFrameAllocator"));
    EXPECT_EQ(1u, allocator.refs) << "references taken are released";
    EXPECT_EQ(1u, pin.refs);
    // Released inside the loop, while the allocator and the pin on this row's stack still exist.
    ReleaseFilter(&filter_);
  }
}

TEST_F(QsvPinsTest, AHardwareSessionOffersOnlyTheDeviceManagerService) {
  Connect({kNV12, 176, 144});
  ComPtr<IMFGetService> service;
  ASSERT_EQ(S_OK, Input()->QueryInterface(__uuidof(IMFGetService), service.OutVoid()));
  // An address that is not null, so that the check below shows the refused call cleared it.
  void* object = reinterpret_cast<void*>(1);
  EXPECT_EQ(MF_E_UNSUPPORTED_SERVICE, service->GetService(GUID_NULL, __uuidof(IDirect3DDeviceManager9), &object));
  EXPECT_EQ(nullptr, object);
  // The service is right this time and the interface wrong; both have to match.
  EXPECT_EQ(MF_E_UNSUPPORTED_SERVICE, service->GetService(kVideoAccelerationService, IID_IUnknown, &object));
  EXPECT_EQ(E_POINTER, service->GetService(kVideoAccelerationService, __uuidof(IDirect3DDeviceManager9), nullptr));

  ComPtr<IDirectXVideoMemoryConfiguration> configuration;
  ASSERT_EQ(S_OK,
            Input()->QueryInterface(__uuidof(IDirectXVideoMemoryConfiguration), configuration.OutVoid()));
  // Starts as the type that is not offered, so that the later comparison shows the call wrote its
  // answer.
  DXVA2_SurfaceType type = DXVA2_SurfaceType_ProcessorRenderTarget;
  // Index 0 is the only entry, so 1 is already past the end of the list.
  EXPECT_EQ(E_FAIL, configuration->GetAvailableSurfaceTypeByIndex(1, &type));
  EXPECT_EQ(E_POINTER, configuration->GetAvailableSurfaceTypeByIndex(0, nullptr));
  ASSERT_EQ(S_OK, configuration->GetAvailableSurfaceTypeByIndex(0, &type));
  EXPECT_EQ(DXVA2_SurfaceType_DecoderRenderTarget, type);
  EXPECT_EQ(S_OK, configuration->SetSurfaceType(DXVA2_SurfaceType_DecoderRenderTarget));
  // Only the type that the list offers can be set.
  EXPECT_EQ(E_FAIL, configuration->SetSurfaceType(DXVA2_SurfaceType_ProcessorRenderTarget));
}

// Whether Direct3D 9 makes a device here depends on the display Wine has; a
// failure must be clean, a success must hand out one manager.
TEST_F(QsvPinsTest, TheDeviceManagerIsMadeOnceOrRefusedCleanly) {
  Connect({kNV12, 176, 144});
  ComPtr<IMFGetService> service;
  ASSERT_EQ(S_OK, Input()->QueryInterface(__uuidof(IMFGetService), service.OutVoid()));
  IDirect3DDeviceManager9* first = nullptr;
  const HRESULT hr = service->GetService(kVideoAccelerationService, __uuidof(IDirect3DDeviceManager9),
                                         reinterpret_cast<void**>(&first));
  if (FAILED(hr)) {
    // Either error may come from a machine without a usable device. The output must then be null,
    // so that a caller does not take it for a manager.
    EXPECT_TRUE(hr == E_FAIL || hr == E_UNEXPECTED) << std::hex << hr;
    EXPECT_EQ(nullptr, first);
    std::printf("Direct3D 9 device manager not available here (0x%08lx)\n", static_cast<unsigned long>(hr));
    // Ends the test as passed, since the refusal was clean; TearDown still takes the graph apart.
    return;
  }
  ASSERT_NE(nullptr, first);
  IDirect3DDeviceManager9* second = nullptr;
  ASSERT_EQ(S_OK, service->GetService(kVideoAccelerationService, __uuidof(IDirect3DDeviceManager9),
                                      reinterpret_cast<void**>(&second)));
  // Both calls give the same manager but a reference each, hence the two releases that follow.
  EXPECT_EQ(first, second);
  second->Release();
  first->Release();
}

}  // namespace
