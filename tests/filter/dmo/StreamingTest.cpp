// The DMO encoders streaming: every frame that goes in comes out once, in
// order, with its own times, however the host takes the output; the drain,
// flush, small buffers and refused input.
#include <gtest/gtest.h>

#include "DmoFixture.h"
#include "watchdog.h"

namespace dmotest {
namespace {

// Streams pictures through the standard encoder DMO and checks the units that come out. The
// fixture pairs a DMO with a DmoHost, which feeds numbered frames and collects units in its
// outputs; ExpectFrames then compares these with the times and picture types that follow from the
// frame numbers. Units may be ready late, so the tests drain before they count: by the host's
// Drain, or by Discontinuity when the units are to stay waiting in the DMO. The bodies run under a
// watchdog, since a stuck worker would otherwise hang the run. The constant holds the two time
// flags a complete unit must carry.
const DWORD kTimes = DMO_OUTPUT_DATA_BUFFERF_TIME | DMO_OUTPUT_DATA_BUFFERF_TIMELENGTH;

class DmoStreaming : public platformtest::ComTest {
protected:
    void SetUp() override {
        ComTest::SetUp();
        dmo_ = CreateDmo(false, root_.Key(), &object_);
        host_.reset(new DmoHost(dmo_.Get()));
    }
    // The host works on a bare pointer to the DMO, so it goes first, then the DMO, and the base
    // class last. A test may have reset both already, which does no harm.
    void TearDown() override {
        host_.reset();
        dmo_.Reset();
        ComTest::TearDown();
    }
    // Returns -1 if the interface is missing or the read fails. The tests expect counts of 0 or
    // more, so a failure cannot look like a result.
    LONG ReadCounter(const wchar_t* name) {
        auto bag = dmo_.As<IPropertyBag>(IID_IPropertyBag);
        VARIANT v;
        VariantInit(&v);
        return bag && bag->Read(name, &v, nullptr) == S_OK ? v.lVal : -1;
    }
    // Frame i has the times i x kFrameDuration; every 30th of a coded
    // sequence is an IDR picture and a sync point, the others are P pictures.
    void ExpectFrames(const std::vector<Output>& outputs, int first, int count) {
        // A fatal assertion leaves this helper alone; the calling test goes on after it.
        ASSERT_EQ(static_cast<size_t>(count), outputs.size());
        for (int i = 0; i < count; ++i) {
            const Output& o = outputs[i];
            SCOPED_TRACE("unit " + std::to_string(i));
            // The offset first moves the times but not the picture types, which count from the
            // start of the sequence. With first = 3, unit 0 starts at 3 x kFrameDuration and is
            // still the key picture.
            EXPECT_EQ((first + i) * kFrameDuration, o.start);
            EXPECT_EQ(kFrameDuration, o.length);
            EXPECT_EQ(kTimes, o.status & kTimes);
            const bool key = i % 30 == 0;
            EXPECT_EQ(key, (o.status & DMO_OUTPUT_DATA_BUFFERF_SYNCPOINT) != 0);
            // Five bytes are a four-byte start code and the first byte of a NAL unit, the least
            // that the checks below can read.
            ASSERT_GE(o.data.size(), 5u);
            EXPECT_EQ(0, o.data[0] | o.data[1] | o.data[2]);
            EXPECT_EQ(1, o.data[3]);
            const std::vector<int> types = NalTypes(o.data);
            ASSERT_FALSE(types.empty());
            // The last unit is the one looked at, because a key picture may have parameter sets in
            // front of it.
            if (key)
                EXPECT_EQ(5, types.back()) << "an IDR picture";
            else
                EXPECT_EQ(1, types.back());
        }
    }

    frontend::ScratchSettingsRoot root_;
    ComPtr<IMediaObject> dmo_;
    CH264EncoderDMO* object_ = nullptr;
    std::unique_ptr<DmoHost> host_;
};

TEST_F(DmoStreaming, EveryFrameComesOutWithItsTimesOnceDrained) {
    testsupport::RunWithWatchdog("EveryFrameComesOutWithItsTimesOnceDrained", 60000, [&] {
        // 12 frames stay below the distance of 30, so only the first is a key picture.
        const int frames = 12;
        ASSERT_EQ(S_OK, host_->Start(INPUT_I420, 176, 144));
        for (int i = 0; i < frames; ++i) {
            ASSERT_EQ(S_OK, host_->Feed(i)) << "a unit may be ready or not: S_OK";
            ASSERT_TRUE(SUCCEEDED(host_->Take()));
        }
        ASSERT_EQ(S_OK, host_->Drain());
        ExpectFrames(host_->outputs, 0, frames);
        const std::vector<int> first = NalTypes(host_->outputs[0].data);
        EXPECT_EQ(7, first[0]) << "the stream starts with its parameter sets";
        EXPECT_EQ(frames, ReadCounter(L"_CODEDFRAMES"));
        EXPECT_EQ(frames, ReadCounter(L"_TOTALFRAMES"));
        EXPECT_EQ(0, ReadCounter(L"_ZEROBYTEFRAMES"));
        Output none;
        // S_FALSE is a success code that stands for no output, hence the exact comparison.
        EXPECT_EQ(S_FALSE, host_->TakeOne(0, &none));

        // New streaming resources count afresh.
        ASSERT_EQ(S_OK, dmo_->FreeStreamingResources());
        ASSERT_EQ(S_OK, dmo_->AllocateStreamingResources());
        // The counter stood at 12 before the resources were freed, so a 0 shows that it was reset.
        EXPECT_EQ(0, ReadCounter(L"_CODEDFRAMES"));
    });
}

TEST_F(DmoStreaming, EveryInputFormatCodesEveryFrame) {
    testsupport::RunWithWatchdog("EveryInputFormatCodesEveryFrame", 60000, [&] {
        for (LONG format : {INPUT_RGB24, INPUT_RGB32, INPUT_YV12, INPUT_YUY2, INPUT_UYVY, INPUT_I420, INPUT_NV12}) {
            SCOPED_TRACE("input format " + std::to_string(format));
            // A new DMO for each format, since one whose input type is set refuses a different
            // type.
            ComPtr<IMediaObject> dmo = CreateDmo(false, root_.Key());
            DmoHost host(dmo.Get());
            ASSERT_EQ(S_OK, host.Start(format, 64, 48));
            for (int i = 0; i < 3; ++i) ASSERT_TRUE(SUCCEEDED(host.Feed(i)));
            ASSERT_EQ(S_OK, host.Drain());
            ExpectFrames(host.outputs, 0, 3);
        }
    });
}

TEST_F(DmoStreaming, NoUnitIsLostWhileTheHostLagsBehind) {
    testsupport::RunWithWatchdog("NoUnitIsLostWhileTheHostLagsBehind", 60000, [&] {
        ASSERT_EQ(S_OK, host_->Start(INPUT_I420, 176, 144));
        // The host takes nothing for a while: the worker runs ahead.
        const int lagging = 20;
        for (int i = 0; i < lagging; ++i) {
            // Success is expected for all 20 frames although no unit is taken between them, so the
            // DMO has to hold the finished ones.
            ASSERT_EQ(S_OK, host_->Feed(i)) << i;
        }
        ASSERT_EQ(S_OK, host_->Drain());
        ExpectFrames(host_->outputs, 0, lagging);
    });
}

TEST_F(DmoStreaming, InputWaitsOnceEnoughUnitsWaitForTheHost) {
    testsupport::RunWithWatchdog("InputWaitsOnceEnoughUnitsWaitForTheHost", 60000, [&] {
        ASSERT_EQ(S_OK, host_->Start(INPUT_I420, 64, 48));
        int fed = 0;
        HRESULT hr = S_OK;
        // The limit ends the test if input is never refused. On a refusal the break skips the
        // increment, so fed is both the count of accepted frames and the number of the refused
        // one.
        for (; fed < 400; ++fed) {
            hr = host_->Feed(fed);
            if (hr == static_cast<HRESULT>(DMO_E_NOTACCEPTING)) break;
            ASSERT_TRUE(SUCCEEDED(hr)) << std::hex << hr;
        }
        ASSERT_EQ(static_cast<HRESULT>(DMO_E_NOTACCEPTING), hr) << "the waiting units are bounded";
        EXPECT_GE(fed, static_cast<int>(kMostWaitingUnits));
        // Set beforehand, so the zero has to come from the DMO.
        DWORD flags = DMO_INPUT_STATUSF_ACCEPT_DATA;
        EXPECT_EQ(S_OK, dmo_->GetInputStatus(0, &flags));
        EXPECT_EQ(0u, flags);
        ASSERT_EQ(S_OK, host_->Take());
        EXPECT_EQ(S_OK, dmo_->GetInputStatus(0, &flags));
        EXPECT_EQ(static_cast<DWORD>(DMO_INPUT_STATUSF_ACCEPT_DATA), flags);
        // The refused frame was not consumed and is fed again under its old number. If frame 40
        // was refused, 0 to 39 are in; feeding 40 now makes fed 41, the count expected after the
        // drain.
        ASSERT_TRUE(SUCCEEDED(host_->Feed(fed++)));
        ASSERT_EQ(S_OK, host_->Drain());
        ExpectFrames(host_->outputs, 0, fed);
    });
}

TEST_F(DmoStreaming, ASmallBufferGetsTheIncompleteFlagAndTheSameUnitNextTime) {
    testsupport::RunWithWatchdog("ASmallBufferGetsTheIncompleteFlagAndTheSameUnitNextTime", 60000, [&] {
        // The same frames through a DMO of the same settings, with ample buffers.
        ComPtr<IMediaObject> reference = CreateDmo(false, root_.Key());
        // The reference shows what the units should be. Both DMOs use the same settings root and
        // get the same pictures, so their units can be compared byte for byte.
        DmoHost ample(reference.Get());
        ASSERT_EQ(S_OK, ample.Start(INPUT_I420, 176, 144));
        ASSERT_EQ(S_OK, host_->Start(INPUT_I420, 176, 144));
        for (int i = 0; i < 2; ++i) {
            ASSERT_TRUE(SUCCEEDED(ample.Feed(i)));
            ASSERT_TRUE(SUCCEEDED(host_->Feed(i)));
        }
        ASSERT_EQ(S_OK, ample.Drain());
        ASSERT_EQ(2u, ample.outputs.size());
        // Drains without taking anything, so both units are waiting in the DMO when the small
        // buffer is offered.
        ASSERT_EQ(S_OK, dmo_->Discontinuity(0));

        Output tooSmall;
        ASSERT_EQ(S_OK, host_->TakeOne(16, &tooSmall));
        EXPECT_TRUE(tooSmall.data.empty());
        // The incomplete flag has to stand alone: with no data delivered, there are no time or
        // sync-point flags either.
        EXPECT_EQ(static_cast<DWORD>(DMO_OUTPUT_DATA_BUFFERF_INCOMPLETE), tooSmall.status);
        for (int i = 0; i < 2; ++i) {
            Output o;
            // The loop starts at unit 0 again, because the failed attempt must leave that unit at
            // the head of the queue.
            ASSERT_EQ(S_OK, host_->TakeOne(0, &o));
            EXPECT_EQ(ample.outputs[i].data, o.data) << "unit " << i;
            EXPECT_EQ(ample.outputs[i].status, o.status);
            EXPECT_EQ(i * kFrameDuration, o.start);
            EXPECT_EQ(kFrameDuration, o.length);
        }
        Output none;
        EXPECT_EQ(S_FALSE, host_->TakeOne(0, &none));
        // Two and not three: offering the same unit again does not count it again.
        EXPECT_EQ(2, ReadCounter(L"_CODEDFRAMES"));
    });
}

TEST_F(DmoStreaming, AfterTheDrainTheOldUnitsComeFirstAndANewSequenceStarts) {
    testsupport::RunWithWatchdog("AfterTheDrainTheOldUnitsComeFirstAndANewSequenceStarts", 60000, [&] {
        ASSERT_EQ(S_OK, host_->Start(INPUT_I420, 176, 144));
        for (int i = 0; i < 3; ++i) ASSERT_TRUE(SUCCEEDED(host_->Feed(i)));
        ASSERT_EQ(S_OK, dmo_->Discontinuity(0));
        // Frame 3 is refused here and fed again below, once the drained units have been taken.
        EXPECT_EQ(static_cast<HRESULT>(DMO_E_NOTACCEPTING), host_->Feed(3)) << "the drained units wait";
        ASSERT_EQ(S_OK, host_->Take());
        ExpectFrames(host_->outputs, 0, 3);
        // Leaves only the second sequence to be checked, which must begin with a key picture of
        // its own.
        host_->outputs.clear();
        EXPECT_EQ(S_OK, dmo_->Discontinuity(0)) << "nothing more to drain";
        for (int i = 3; i < 6; ++i) ASSERT_TRUE(SUCCEEDED(host_->Feed(i)));
        ASSERT_EQ(S_OK, host_->Drain());
        ExpectFrames(host_->outputs, 3, 3);
        // A drain starts a new sequence but keeps the counters, so both sequences add up to 3 + 3
        // = 6.
        EXPECT_EQ(6, ReadCounter(L"_CODEDFRAMES"));
        EXPECT_EQ(6, ReadCounter(L"_TOTALFRAMES"));
    });
}

TEST_F(DmoStreaming, FlushDropsWhatWasNotTakenAndStartsANewSequence) {
    testsupport::RunWithWatchdog("FlushDropsWhatWasNotTakenAndStartsANewSequence", 60000, [&] {
        ASSERT_EQ(S_OK, host_->Start(INPUT_I420, 176, 144));
        for (int i = 0; i < 5; ++i) ASSERT_TRUE(SUCCEEDED(host_->Feed(i)));
        ASSERT_EQ(S_OK, dmo_->Flush());
        Output none;
        EXPECT_EQ(S_FALSE, host_->TakeOne(0, &none));
        // The numbers jump to 10, so a unit left over from frames 0 to 4 would show by its start
        // time.
        for (int i = 10; i < 14; ++i) ASSERT_TRUE(SUCCEEDED(host_->Feed(i)));
        ASSERT_EQ(S_OK, host_->Drain());
        ExpectFrames(host_->outputs, 10, 4);
    });
}

TEST_F(DmoStreaming, ShortInputAndMissingOutputBuffersAreRefused) {
    testsupport::RunWithWatchdog("ShortInputAndMissingOutputBuffersAreRefused", 60000, [&] {
        ASSERT_EQ(S_OK, host_->Start(INPUT_I420, 176, 144));
        // An I420 picture has a full luma plane and two quarter-size chroma planes: 176 * 144 * 3
        // / 2 = 38016 bytes.
        const DWORD picture = 176 * 144 * 3 / 2;
        for (DWORD length : {DWORD(0), DWORD(1), picture - 1}) {
            // The buffer has room for the whole picture and only its length is short, so the DMO
            // has to go by the length.
            auto* buffer = new platformtest::TestMediaBuffer(picture);
            buffer->SetLength(length);
            EXPECT_EQ(E_INVALIDARG, dmo_->ProcessInput(0, buffer, 0, 0, 0)) << length;
            buffer->Release();
        }
        for (int i = 0; i < 2; ++i) ASSERT_TRUE(SUCCEEDED(host_->Feed(i)));
        ASSERT_EQ(S_OK, dmo_->Discontinuity(0));
        DMO_OUTPUT_DATA_BUFFER out = {};
        DWORD status = 0;
        // With no buffer and no flag the call fails and the unit stays. Had it been dropped, the
        // discard below would remove the second frame, which the end of the test still finds.
        EXPECT_EQ(E_POINTER, dmo_->ProcessOutput(0, 1, &out, &status));
        // A host may have a unit dropped instead.
        EXPECT_EQ(S_OK, dmo_->ProcessOutput(DMO_PROCESS_OUTPUT_DISCARD_WHEN_NO_BUFFER, 1, &out, &status));
        EXPECT_EQ(static_cast<DWORD>(DMO_OUTPUT_DATA_BUFFERF_INCOMPLETE), out.dwStatus) << "one more waits";
        ASSERT_EQ(S_OK, host_->Take());
        ASSERT_EQ(1u, host_->outputs.size());
        EXPECT_EQ(kFrameDuration, host_->outputs[0].start) << "the second frame";
    });
}

TEST_F(DmoStreaming, ReleasingOrFreeingWhileUnitsWaitEndsCleanly) {
    testsupport::RunWithWatchdog("ReleasingOrFreeingWhileUnitsWaitEndsCleanly", 60000, [&] {
        ASSERT_EQ(S_OK, host_->Start(INPUT_I420, 176, 144));
        for (int i = 0; i < 8; ++i) ASSERT_TRUE(SUCCEEDED(host_->Feed(i)));
        ASSERT_EQ(S_OK, dmo_->FreeStreamingResources());
        Output none;
        // The types stay set when the resources are freed; frames are accepted again below without
        // setting them anew.
        EXPECT_EQ(S_OK, dmo_->AllocateStreamingResources());
        EXPECT_EQ(S_FALSE, host_->TakeOne(0, &none)) << "freed units are gone";
        for (int i = 0; i < 8; ++i) ASSERT_TRUE(SUCCEEDED(host_->Feed(i)));
        // The last reference goes while the worker may still be coding.
        host_.reset();
        // Nothing is drained or flushed first, so the release itself has to cope with the eight
        // frames just fed.
        dmo_.Reset();
    });
}

}  // namespace
}  // namespace dmotest
