// Runs the NVENC engine over the runtime doubles on eight pictures of a
// moving pattern and writes, for ffmpeg to decode and compare:
//   <folder>/input.yuv      the pictures, raw 4:2:0
//   <folder>/annexb.h264    the start-code output of I420 input
//   <folder>/stamped.h264   the same with precision time stamps
//   <folder>/avc.h264       the length-prefixed output of NV12 input, read back into Annex B here
//   <folder>/rtp.h264       the RTP output of YV12 input, reassembled by the RFC-based receiver
//   WriteNvencStreams <folder>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "CudaNvenc.h"
#include "EngineFrontEnd.h"
#include "NvidiaDrivers.h"
#include "RtpDepacketizer.h"
#include "StreamFiles.h"
#include "VideoInput.h"

namespace {

using Bytes = std::vector<BYTE>;
// Both sizes are even, as the chroma planes of the pattern require: 6144 bytes of luma and twice
// 1536 of chroma.
const int kWidth = 96, kHeight = 64, kFrames = 8;

// One run of the engine; the delivered samples in order.
bool Encode(DWORD fourcc, int kind, bool stamps, std::vector<DeliveredSample>* out) {
    // Declared first and so destroyed last: on an early return the engine is gone before the
    // doubles it runs on.
    NvidiaDrivers drivers(NvidiaDrivers::All());
    drivers.AddBoard("GeForce GTX 680", 3, 0, 1058, 8, 2048);
    FakeOwner owner;
    CPrecisionTimeStampHelperH264 helper;
    // The writer is started before the engine sees the helper. Without stamps the engine gets a
    // null pointer instead, and the helper stays unused.
    if (stamps) {
        helper.m_bEnable = VARIANT_TRUE;
        if (FAILED(helper.m_writer.StartStreaming(1, 1000000000000000LL))) return false;
    }
    H264EncoderSettings settings;
    FillDefaultSettings(&settings);
    settings.PFrameInterval = 0;
    // Set in every run. A picture that codes to more than 300 bytes needs several packets, which
    // is why main reassembles the RTP output.
    settings.MaxRtpPacketLength = 300;
    HRESULT hr = S_OK;
    std::unique_ptr<CUDANvenc> engine(new CUDANvenc(&owner, &hr));
    const CMediaType input = PlanarVideoType(fourcc, kWidth, kHeight);
    // Left to right, stopping at the first failure: constructor result, input type, settings,
    // start. Type and settings are given the same settings object and helper, and both outlive the
    // engine because they are declared before it.
    if (FAILED(hr) || FAILED(engine->SetMediaType(0, &input, &settings, stamps ? &helper : nullptr)) ||
        FAILED(engine->ApplySettings(&settings, kind, &input, stamps ? &helper : nullptr)) ||
        FAILED(engine->StartStreaming()))
        return false;
    for (int i = 0; i < kFrames; ++i) {
        // The layout uses the same FOURCC as the media type above; a mismatch would have the
        // engine read chroma from the wrong places without any error here.
        const Bytes picture = InLayout(PatternPicture(kWidth, kHeight, i), kWidth, kHeight, fourcc);
        MemorySample* sample = new MemorySample(picture.size());
        sample->m_data = picture;
        sample->SetActualDataLength(static_cast<LONG>(picture.size()));
        // Times are in 100 ns units, 40 ms a picture and without gaps: each stop equals the next
        // start, as with 400000 between pictures 0 and 1.
        REFERENCE_TIME start = i * 400000LL, stop = start + 400000;
        sample->SetTime(&start, &stop);
        hr = engine->Receive(sample);
        // Comes before the test of hr, so the reference held here is dropped on the failing path
        // too.
        sample->Release();
        if (hr != S_OK) return false;
    }
    // EndOfStream must succeed before streaming stops. The samples are copied only after both, so
    // late output is in the result.
    if (engine->EndOfStream() != S_OK) return false;
    engine->StopStreaming();
    *out = owner.Delivered();
    // The engine goes before the violations are read, so that calls made in its destructor are
    // judged as well. Any violation fails the run even if all samples arrived.
    engine.reset();
    const std::string violations = drivers.NvEncViolations();
    if (!violations.empty()) fprintf(stderr, "NVENC double: %s\n", violations.c_str());
    return violations.empty();
}

// Used for the start-code runs only; length-prefixed samples and RTP packets must be converted
// before they can be joined to a decodable stream.
Bytes Joined(const std::vector<DeliveredSample>& samples) {
    Bytes all;
    for (const DeliveredSample& s : samples) all.insert(all.end(), s.bytes.begin(), s.bytes.end());
    return all;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const std::string folder = argv[1];
    // Made from the same indices as the engine's input and kept in planar order, so one file is
    // the reference for all four streams.
    Bytes yuv;
    for (int i = 0; i < kFrames; ++i) {
        const Bytes p = PatternPicture(kWidth, kHeight, i);
        yuv.insert(yuv.end(), p.begin(), p.end());
    }
    std::vector<DeliveredSample> annexb, stamped, avc, rtp;
    // The first two runs differ only in the time stamps, so both streams are to be compared with
    // the same pictures.
    if (!Encode(kFourccI420, kNvencOutputStartCodes, false, &annexb) ||
        !Encode(kFourccI420, kNvencOutputStartCodes, true, &stamped) ||
        !Encode(kFourccNV12, kNvencOutputLengthPrefixed, false, &avc) ||
        !Encode(kFourccYV12, kNvencOutputRtp, false, &rtp)) {
        fprintf(stderr, "WriteNvencStreams: an engine run failed\n");
        return 1;
    }
    // One sample per picture holds for these two outputs. RTP delivers packets, so it is counted
    // in access units further down.
    if (annexb.size() != kFrames || avc.size() != kFrames) {
        fprintf(stderr, "WriteNvencStreams: %u and %u samples for %d frames\n", unsigned(annexb.size()),
                unsigned(avc.size()), kFrames);
        return 1;
    }
    // Grows with each converted sample, in delivery order, and ends as the whole stream.
    Bytes avcAnnexB;
    for (const DeliveredSample& s : avc)
        if (!LengthPrefixedToAnnexB(s.bytes, &avcAnnexB)) {
            fprintf(stderr, "WriteNvencStreams: a malformed length-prefixed sample\n");
            return 1;
        }
    rtptest::Depacketizer receiver;
    for (const DeliveredSample& s : rtp) receiver.Receive(s.bytes);
    // An access unit still open after the last packet means that the end of the last picture was
    // not seen, so it fails like a reported error or a wrong count.
    if (!receiver.Error().empty() || receiver.HasOpenAccessUnit() || receiver.AccessUnits().size() != kFrames) {
        fprintf(stderr, "WriteNvencStreams: RTP receiver: %s (%u access units)\n", receiver.Error().c_str(),
                unsigned(receiver.AccessUnits().size()));
        return 1;
    }
    // Reached only after every check has passed, so a failed run writes no files at all; a failed
    // write skips the later ones and gives 1.
    return WriteFile(folder + "/input.yuv", yuv) && WriteFile(folder + "/annexb.h264", Joined(annexb)) &&
                   WriteFile(folder + "/stamped.h264", Joined(stamped)) && WriteFile(folder + "/avc.h264", avcAnnexB) &&
                   WriteFile(folder + "/rtp.h264", receiver.AnnexB())
               ? 0
               : 1;
}
