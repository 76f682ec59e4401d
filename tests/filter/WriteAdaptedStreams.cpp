// Passes five access units through the bitstream adapter in the hardware
// engine's order (IsKeyFrame, OnSampleTime, the Convert loop) and writes, for
// ffmpeg to decode and compare:
//   <folder>/input.h264   the stamped Annex B units as the adapter got them
//   <folder>/avc.h264     the length-prefixed output, read back into Annex B here
//   <folder>/rtp.h264     the RTP output, reassembled by the RFC-based receiver
//   WriteAdaptedStreams <folder>
#include <cstdio>
#include <string>
#include <vector>

#include "BitstreamFixture.h"
#include "H264BitstreamAdapter.h"
#include "H264Fixture.h"
#include "RtpDepacketizer.h"

using bitstreamtest::Bytes;
using bitstreamtest::StartCodes;

namespace {

// 4-byte big-endian lengths back to 4-byte start codes; false when malformed.
bool LengthPrefixedToAnnexB(const Bytes& in, Bytes* out) {
    size_t i = 0;
    while (i < in.size()) {
        if (in.size() - i < 4) return false;
        const size_t n = (size_t(in[i]) << 24) | (size_t(in[i + 1]) << 16) | (size_t(in[i + 2]) << 8) | in[i + 3];
        i += 4;
        if (n == 0 || n > in.size() - i) return false;
        out->insert(out->end(), {0, 0, 0, 1});
        out->insert(out->end(), in.begin() + i, in.begin() + i + n);
        i += n;
    }
    return true;
}

bool WriteFile(const std::string& path, const Bytes& bytes) {
    FILE* file = fopen(path.c_str(), "wb");
    if (!file) return false;
    const bool written = fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    return fclose(file) == 0 && written;
}

struct Output {
    Bytes input;
    Bytes pieces;  // length-prefixed data, or nothing for RTP
    rtptest::Depacketizer receiver;
};

// One adapter of the given kind over all access units.
bool Adapt(BOOL lengthPrefixes, const RtpConfiguration& rtp, const std::vector<Bytes>& units, Output* out) {
    CPrecisionTimeStampHelperH264 stamps;
    stamps.m_bEnable = VARIANT_TRUE;
    if (FAILED(stamps.m_writer.StartStreaming(1, 1000000000000000LL))) return false;
    HRESULT hr = S_OK;
    CH264BitstreamAdapter adapter(lengthPrefixes, &rtp, &stamps, &hr);
    if (FAILED(hr)) return false;
    for (size_t i = 0; i < units.size(); ++i) {
        Bytes buffer = units[i];
        buffer.resize(buffer.size() + 256);  // room for the stamp and the longer start codes
        mfxBitstream bitstream = {};
        bitstream.Data = buffer.data();
        bitstream.DataLength = static_cast<mfxU32>(units[i].size());
        bitstream.MaxLength = static_cast<mfxU32>(buffer.size());
        if (!adapter.IsKeyFrame(&bitstream)) return false;  // every unit holds an IDR slice
        adapter.OnSampleTime(&bitstream, static_cast<LONGLONG>(i) * 400000);
        out->input.insert(out->input.end(), buffer.begin(), buffer.begin() + bitstream.DataLength);
        mfxU8* output = bitstream.Data;
        mfxU32 length = bitstream.DataLength;
        mfxStatus status = adapter.Convert(&bitstream, &output, &length, true);
        for (int calls = 0;; ++calls) {
            if (status < 0 || calls > 10000) return false;
            const Bytes piece(output, output + length);
            if (rtp.enabled) {
                if (!piece.empty()) out->receiver.Receive(piece);
            } else {
                out->pieces.insert(out->pieces.end(), piece.begin(), piece.end());
            }
            if (status != MFX_TASK_WORKING) break;
            status = adapter.Convert(&bitstream, &output, &length, false);
        }
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const std::string folder = argv[1];
    const Bytes aud = {0x09, 0xF0};
    const Bytes sps = h264fixture::Sps(), pps = h264fixture::Pps(), idr = h264fixture::IdrSlice();
    const std::vector<Bytes> units = {
        StartCodes({{4, sps}, {3, pps}, {3, idr}}), StartCodes({{3, idr}}), StartCodes({{4, aud}, {3, idr}}),
        StartCodes({{4, sps}, {4, pps}, {4, idr}}), StartCodes({{3, aud}, {3, sps}, {3, pps}, {3, idr}})};

    Output avc;
    Bytes avcAnnexB;
    if (!Adapt(TRUE, {0, 1400, 96, 1}, units, &avc) || !LengthPrefixedToAnnexB(avc.pieces, &avcAnnexB)) return 1;
    Output rtp;
    if (!Adapt(FALSE, {1, 1400, 96, 1}, units, &rtp)) return 1;
    if (!rtp.receiver.Error().empty() || rtp.receiver.HasOpenAccessUnit() || rtp.receiver.AccessUnits().size() != units.size()) {
        fprintf(stderr, "RTP receiver: %s\n", rtp.receiver.Error().c_str());
        return 1;
    }
    return WriteFile(folder + "/input.h264", avc.input) && WriteFile(folder + "/avc.h264", avcAnnexB) &&
                   WriteFile(folder + "/rtp.h264", rtp.receiver.AnnexB())
               ? 0
               : 1;
}
