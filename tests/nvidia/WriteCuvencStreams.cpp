// Runs the NVCUVENC engine over the runtime doubles on eight pictures of a
// moving pattern and writes, for ffmpeg to decode and compare:
//   <folder>/input.yuv      the pictures, raw 4:2:0
//   <folder>/annexb.h264    the start-code output of I420 input
//   <folder>/stamped.h264   the same with precision time stamps
//   <folder>/avc.h264       the length-prefixed output of NV12 input, read back into Annex B here
//   <folder>/rtp.h264       the RTP output of YV12 input, reassembled by the RFC-based receiver
//   <folder>/yuy2.h264      the start-code output of YUY2 input
//   <folder>/uyvy.h264      the length-prefixed output of UYVY input, read back into Annex B
//   WriteCuvencStreams <folder>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "CudaH264Encoder.h"
#include "CudaInfo.h"
#include "CudaInputTypes.h"
#include "EngineFrontEnd.h"
#include "NvidiaDrivers.h"
#include "OutputFormats.h"
#include "RtpDepacketizer.h"
#include "StreamFiles.h"
#include "VideoInput.h"

namespace {

using Bytes = std::vector<BYTE>;
// Packed and Picture rely on these being even. A 4:2:0 picture takes 96 * 64 * 3 / 2 = 9216 bytes,
// so input.yuv has 73728.
const int kWidth = 96, kHeight = 64, kFrames = 8;

// The planar picture as packed 4:2:2, each chroma row standing for two rows.
Bytes Packed(const Bytes& planar, DWORD fourcc) {
    // Two bytes per pixel, 12288 in all. Rows 2 and 3 both read chroma row 1, so averaging the two
    // rows back to 4:2:0 gives the planar values again.
    Bytes p(static_cast<size_t>(kWidth) * kHeight * 2);
    const BYTE* u = planar.data() + kWidth * kHeight;
    const BYTE* v = u + kWidth * kHeight / 4;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; x += 2) {
            // Four bytes hold two pixels. For x = 2, y = 1 the offset is (96 + 2) * 2 = 196, and
            // the chroma index is 0 * 48 + 1 = 1.
            BYTE* out = &p[(y * kWidth + x) * 2];
            const BYTE y0 = planar[y * kWidth + x], y1 = planar[y * kWidth + x + 1];
            const BYTE cu = u[(y / 2) * (kWidth / 2) + x / 2], cv = v[(y / 2) * (kWidth / 2) + x / 2];
            if (fourcc == kFourccYUY2) {
                out[0] = y0, out[1] = cu, out[2] = y1, out[3] = cv;
            } else {
                // Any FOURCC other than YUY2 ends up here; Picture calls this function only for
                // YUY2 and UYVY.
                out[0] = cu, out[1] = y0, out[2] = cv, out[3] = y1;
            }
        }
    return p;
}

Bytes Picture(int index, DWORD fourcc) {
    const Bytes planar = PatternPicture(kWidth, kHeight, index);
    if (fourcc == kFourccYUY2 || fourcc == kFourccUYVY) return Packed(planar, fourcc);
    return InLayout(planar, kWidth, kHeight, fourcc);
}

// One run of the engine; the delivered samples in order.
bool Encode(DWORD fourcc, int outputMode, bool stamps, std::vector<DeliveredSample>* out) {
    // Locals are destroyed in reverse order, so on every early return the engine goes first, then
    // the settings, helper, owner and inventory it was used with, and the doubles last.
    NvidiaDrivers drivers({NvidiaDriver::Cuda, NvidiaDriver::NvApi, NvidiaDriver::Nvcuvenc});
    drivers.AddBoard("GeForce GTX 480", 2, 0, 1401, 15, 1536);
    // Passed to both the CCUDAInfo and the engine constructor, and tested at the head of the long
    // condition below, before the engine is used.
    HRESULT hr = S_OK;
    CCUDAInfo inventory(&hr);
    FakeOwner owner;
    CPrecisionTimeStampHelperH264 helper;
    if (stamps) {
        helper.m_bEnable = VARIANT_TRUE;
        if (FAILED(helper.m_writer.StartStreaming(1, 1000000000000000LL))) return false;
    }
    H264EncoderSettings settings;
    FillDefaultSettings(&settings);
    // An interval of four frames, so the eight pictures cover two intervals and not just the
    // opening one.
    settings.IFrameInterval = 4;
    settings.IFrameIntervalUnit = H264FRAMEINTERVALUNIT_FRAMES;
    settings.MaxRtpPacketLength = 300;
    // Only RTP changes the format in the settings; start codes and length prefixes are told apart
    // by the outputMode argument alone.
    if (outputMode == kCudaOutputRtp) settings.OutputFormat = H264FORMAT_MAIN_RTP;
    std::unique_ptr<CCUDAH264Encoder> engine(new CCUDAH264Encoder(&owner, &hr));
    const CMediaType input = CudaInputType(fourcc, kWidth, kHeight);
    CBuffer header;
    CPrecisionTimeStampHelperH264* h = stamps ? &helper : nullptr;
    // The calls run in this order and the first failure skips the rest. The settings are applied
    // once before the sequence header is requested and again before the start, so the engine has
    // to accept them twice. The header itself is not compared; only the call must succeed.
    if (FAILED(hr) || FAILED(engine->SetMediaType(0, &input)) ||
        FAILED(engine->ApplySettings(&settings, outputMode, kHeight, h)) || FAILED(engine->GetSeqBuffer(&header)) ||
        FAILED(engine->ApplySettings(&settings, outputMode, kHeight, h)) || FAILED(engine->StartStreaming()))
        return false;
    for (int i = 0; i < kFrames; ++i) {
        const Bytes picture = Picture(i, fourcc);
        MemorySample* sample = new MemorySample(picture.size());
        sample->m_data = picture;
        sample->SetActualDataLength(static_cast<LONG>(picture.size()));
        // Picture i covers 40 ms from i * 40 ms: picture 3 runs from 1200000 to 1600000.
        REFERENCE_TIME start = i * 400000LL, stop = start + 400000;
        sample->SetTime(&start, &stop);
        hr = engine->Receive(sample);
        // Gives up the reference held here, before the result is tested, so a failing Receive does
        // not leak the sample. An engine that needs it longer must hold its own.
        sample->Release();
        if (hr != S_OK) return false;
    }
    // The delivered samples are copied after both EndOfStream and StopStreaming, so output sent
    // during either call is included.
    if (engine->EndOfStream() != S_OK) return false;
    engine->StopStreaming();
    *out = owner.Delivered();
    // Destroyed by hand before the violations are read, so that whatever the double records during
    // the engine's teardown counts too.
    engine.reset();
    const std::string violations = drivers.CuvencViolations();
    if (!violations.empty()) fprintf(stderr, "NVCUVENC double: %s\n", violations.c_str());
    return violations.empty();
}

// Joins without separators, which suits start-code output: each NAL unit brings its own start
// code.
Bytes Joined(const std::vector<DeliveredSample>& samples) {
    Bytes all;
    for (const DeliveredSample& s : samples) all.insert(all.end(), s.bytes.begin(), s.bytes.end());
    return all;
}

// Appends to out sample by sample. It also fails when the number of samples is not one per
// picture, so the caller's message covers that case as well.
bool FromLengthPrefixed(const std::vector<DeliveredSample>& samples, Bytes* out) {
    for (const DeliveredSample& s : samples)
        if (!LengthPrefixedToAnnexB(s.bytes, out)) return false;
    return samples.size() == kFrames;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const std::string folder = argv[1];
    // The planar pictures are the common reference for every run, whatever layout its input had.
    Bytes yuv;
    for (int i = 0; i < kFrames; ++i) {
        const Bytes p = PatternPicture(kWidth, kHeight, i);
        yuv.insert(yuv.end(), p.begin(), p.end());
    }
    std::vector<DeliveredSample> annexb, stamped, avc, rtp, yuy2, uyvy;
    // Each run has its own doubles, owner and engine, so nothing carries over. The first failure
    // stops the chain.
    if (!Encode(kFourccI420, kCudaOutputStartCodes, false, &annexb) ||
        !Encode(kFourccI420, kCudaOutputStartCodes, true, &stamped) ||
        !Encode(kFourccNV12, kCudaOutputLengthPrefixed, false, &avc) ||
        !Encode(kFourccYV12, kCudaOutputRtp, false, &rtp) || !Encode(kFourccYUY2, kCudaOutputStartCodes, false, &yuy2) ||
        !Encode(kFourccUYVY, kCudaOutputLengthPrefixed, false, &uyvy)) {
        fprintf(stderr, "WriteCuvencStreams: an engine run failed\n");
        return 1;
    }
    // The length-prefixed runs are counted in FromLengthPrefixed, and the RTP run by its access
    // units.
    if (annexb.size() != kFrames || yuy2.size() != kFrames) {
        fprintf(stderr, "WriteCuvencStreams: %u and %u samples for %d frames\n", unsigned(annexb.size()),
                unsigned(yuy2.size()), kFrames);
        return 1;
    }
    Bytes avcAnnexB, uyvyAnnexB;
    if (!FromLengthPrefixed(avc, &avcAnnexB) || !FromLengthPrefixed(uyvy, &uyvyAnnexB)) {
        fprintf(stderr, "WriteCuvencStreams: a malformed length-prefixed sample\n");
        return 1;
    }
    // An access unit may be spread over several packets, so the RTP samples are not counted
    // themselves. The receiver must report no error, have no unit left open at the end, and have
    // put together eight units.
    rtptest::Depacketizer receiver;
    for (const DeliveredSample& s : rtp) receiver.Receive(s.bytes);
    if (!receiver.Error().empty() || receiver.HasOpenAccessUnit() || receiver.AccessUnits().size() != kFrames) {
        fprintf(stderr, "WriteCuvencStreams: RTP receiver: %s (%u access units)\n", receiver.Error().c_str(),
                unsigned(receiver.AccessUnits().size()));
        return 1;
    }
    // The writes stop at the first one that fails, and the exit code is then 1.
    return WriteFile(folder + "/input.yuv", yuv) && WriteFile(folder + "/annexb.h264", Joined(annexb)) &&
                   WriteFile(folder + "/stamped.h264", Joined(stamped)) && WriteFile(folder + "/avc.h264", avcAnnexB) &&
                   WriteFile(folder + "/rtp.h264", receiver.AnnexB()) && WriteFile(folder + "/yuy2.h264", Joined(yuy2)) &&
                   WriteFile(folder + "/uyvy.h264", uyvyAnnexB)
               ? 0
               : 1;
}
