// The product module's encoder filter in a Wine graph (scripted source ->
// encoder -> recording renderer) over the NVIDIA runtime doubles, with the
// NVENC engine, twelve frames each:
//   annexb.264  I420 input, start codes; the file begins with the output
//               type's sequence header, which NVENC padded to 600 bytes
//   avc1.264    YV12 input, 4-byte lengths with precision time stamps, read
//               back into Annex B here
//   rtp.264     NV12 input, RTP packets of at most 300 bytes, reassembled by
//               the RFC-based receiver
//   <name>.yuv  each run's pictures, brought to I420
// Every sample must carry its frame's times and be a sync point exactly
// when it holds an IDR picture; ffmpeg then decodes the streams.
//   WriteNvencFilterStreams <folder>
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "EncoderTestFixture.h"
#include "NvidiaDrivers.h"
#include "NvidiaFilterFixture.h"
#include "RtpDepacketizer.h"
#include "StreamFiles.h"

using namespace encodertest;
using nvidiafilter::HasIdrSlice;
using nvidiafilter::NalType;
using nvidiafilter::NalUnits;
using Bytes = std::vector<BYTE>;

namespace {

const int kFrames = 12;
const LONG kWidth = 176, kHeight = 144;

int Fail(const char* run, const char* what, HRESULT hr = E_FAIL) {
    fprintf(stderr, "WriteNvencFilterStreams: %s: %s (0x%08lX)\n", run, what, static_cast<unsigned long>(hr));
    return 1;
}

struct Run {
    const char* name;
    InputKind input;
    LONG format;
};

// The samples of one run and the sequence header of the connected type.
int Encode(const Run& run, std::vector<RecordedSample>* samples, Bytes* typeHeader) {
    NvidiaDrivers drivers(NvidiaDrivers::All());
    drivers.AddBoard("GeForce GTX 680", 3, 0, 1058, 8, 2048);
    drivers.nvencSetSequenceHeaderSize(600);
    {
        EncoderGraph g;
        HRESULT hr = g.Create(InputType(run.input, kWidth, kHeight));
        if (SUCCEEDED(hr)) hr = nvidiafilter::UseNvidiaSettings(g.Control(), run.format, 10);
        if (SUCCEEDED(hr)) hr = g.Control()->put_MaxRtpPacketLength(300);
        if (SUCCEEDED(hr) && run.format == H264FORMAT_STANDARD_AVC1)
            hr = g.Control()->put_EnablePrecisionTimeStamp(VARIANT_TRUE);
        if (FAILED(hr)) return Fail(run.name, "the graph and its settings", hr);
        if (!nvidiafilter::HasNvidiaEngine(g.Control())) return Fail(run.name, "the filter has no NVIDIA engine");
        hr = g.Connect();
        if (FAILED(hr)) return Fail(run.name, "connecting", hr);
        AM_MEDIA_TYPE connected = {};
        if (FAILED(g.EncoderOut()->ConnectionMediaType(&connected))) return Fail(run.name, "the output type");
        if (connected.cbFormat > sizeof(VIDEOINFOHEADER))
            typeHeader->assign(connected.pbFormat + sizeof(VIDEOINFOHEADER), connected.pbFormat + connected.cbFormat);
        FreeMediaType(connected);
        if (FAILED(hr = g.Run())) return Fail(run.name, "running", hr);
        for (int i = 0; i < kFrames; ++i)
            if ((hr = g.Push(i)) != S_OK) return Fail(run.name, "a frame", hr);
        if (!g.Finish()) return Fail(run.name, "no end of stream");
        *samples = g.Sink()->Samples();
        g.Stop();
    }
    if (drivers.NvEncPictures().size() != static_cast<size_t>(kFrames)) return Fail(run.name, "the pictures NVENC coded");
    const std::string violations = drivers.NvEncViolations();
    if (!violations.empty()) return Fail(run.name, ("NVENC double: " + violations).c_str());
    return 0;
}

// One sample per access unit: its frame's times, a sync point exactly on
// IDR pictures.
int CheckAccessUnits(const Run& run, const std::vector<RecordedSample>& samples, bool lengthPrefixed) {
    if (samples.size() != static_cast<size_t>(kFrames)) return Fail(run.name, "a sample per frame");
    for (int i = 0; i < kFrames; ++i) {
        if (samples[i].start != i * kFrameDuration || samples[i].stop != (i + 1) * kFrameDuration)
            return Fail(run.name, "the sample times");
        if (samples[i].syncPoint != HasIdrSlice(samples[i].data, lengthPrefixed))
            return Fail(run.name, "a sync point that is not an IDR picture, or the other way round");
    }
    if (!samples[0].syncPoint || !samples[10].syncPoint) return Fail(run.name, "the IDR pictures");
    return 0;
}

int WriteAnnexB(const Run& run, const std::string& folder) {
    std::vector<RecordedSample> samples;
    Bytes header;
    if (int failed = Encode(run, &samples, &header)) return failed;
    if (int failed = CheckAccessUnits(run, samples, false)) return failed;
    if (header.size() != 600) return Fail(run.name, "the type's sequence header is not the engine's");
    Bytes stream = header;
    for (const RecordedSample& s : samples) stream.insert(stream.end(), s.data.begin(), s.data.end());
    return WriteFile(folder + "/" + run.name + ".264", stream) ? 0 : Fail(run.name, "the stream file");
}

int WriteLengthPrefixed(const Run& run, const std::string& folder) {
    std::vector<RecordedSample> samples;
    Bytes header;
    if (int failed = Encode(run, &samples, &header)) return failed;
    if (int failed = CheckAccessUnits(run, samples, true)) return failed;
    Bytes stream;
    for (const RecordedSample& s : samples) {
        bool stamped = false;
        for (const Bytes& unit : NalUnits(s.data, true)) stamped = stamped || NalType(unit) == 6;
        if (!stamped) return Fail(run.name, "an access unit without its precision time stamp");
        if (!LengthPrefixedToAnnexB(s.data, &stream)) return Fail(run.name, "a malformed length-prefixed sample");
    }
    return WriteFile(folder + "/" + run.name + ".264", stream) ? 0 : Fail(run.name, "the stream file");
}

int WriteRtp(const Run& run, const std::string& folder) {
    std::vector<RecordedSample> samples;
    Bytes header;
    if (int failed = Encode(run, &samples, &header)) return failed;
    rtptest::Depacketizer receiver;
    std::vector<size_t> unitOf;  // the access unit of each packet
    for (const RecordedSample& s : samples) {
        if (s.data.size() > 300) return Fail(run.name, "a packet above the length limit");
        unitOf.push_back(receiver.AccessUnits().size());
        receiver.Receive(s.data);
    }
    const auto& units = receiver.AccessUnits();
    if (!receiver.Error().empty() || receiver.HasOpenAccessUnit() || units.size() != static_cast<size_t>(kFrames))
        return Fail(run.name, ("RTP receiver: " + receiver.Error()).c_str());
    // Every packet carries the times and the sync flag of its access unit.
    for (size_t k = 0; k < samples.size(); ++k) {
        const size_t unit = unitOf[k];
        bool idr = false;
        for (const Bytes& nal : units[unit].nalUnits) idr = idr || NalType(nal) == 5;
        if (samples[k].start != static_cast<REFERENCE_TIME>(unit) * kFrameDuration)
            return Fail(run.name, "the packet times");
        if (samples[k].syncPoint != idr) return Fail(run.name, "the packet sync points");
    }
    return WriteFile(folder + "/" + run.name + ".264", receiver.AnnexB()) ? 0 : Fail(run.name, "the stream file");
}

// A picture of the run's layout in I420 order: YV12 has its chroma planes
// the other way round, NV12 one plane of interleaved pairs.
Bytes AsI420(InputKind kind, const Bytes& picture) {
    const size_t luma = static_cast<size_t>(kWidth) * kHeight, quarter = luma / 4;
    Bytes out(picture.begin(), picture.begin() + luma + 2 * quarter);
    for (size_t i = 0; i < quarter; ++i) {
        if (kind == InputKind::YV12) {
            out[luma + i] = picture[luma + quarter + i];
            out[luma + quarter + i] = picture[luma + i];
        } else if (kind == InputKind::NV12) {
            out[luma + i] = picture[luma + 2 * i];
            out[luma + quarter + i] = picture[luma + 2 * i + 1];
        }
    }
    return out;
}

int WriteInput(const Run& run, const std::string& folder) {
    Bytes yuv;
    for (int i = 0; i < kFrames; ++i) {
        const Bytes p = AsI420(run.input, Picture(run.input, kWidth, kHeight, i));
        yuv.insert(yuv.end(), p.begin(), p.end());
    }
    return WriteFile(folder + "/" + run.name + ".yuv", yuv) ? 0 : Fail(run.name, "the picture file");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const std::string folder = argv[1];
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    const Run annexB = {"annexb", InputKind::I420, H264FORMAT_STANDARD_H264};
    const Run avc1 = {"avc1", InputKind::YV12, H264FORMAT_STANDARD_AVC1};
    const Run rtp = {"rtp", InputKind::NV12, H264FORMAT_MAIN_RTP};
    int status = WriteAnnexB(annexB, folder);
    if (status == 0) status = WriteLengthPrefixed(avc1, folder);
    if (status == 0) status = WriteRtp(rtp, folder);
    for (const Run& run : {annexB, avc1, rtp})
        if (status == 0) status = WriteInput(run, folder);
    CoUninitialize();
    return status;
}
