// Writes an Annex B stream of five access units, each stamped by the
// precision-time-stamp helper: one without SEI, one with a recovery-point SEI,
// one already stamped, for ffmpeg to parse.
//   WriteStampedStream <output file>
#include <cstdio>
#include <vector>

#include "H264Fixture.h"
#include "PrecisionTimeStampHelperH264.h"

using h264fixture::Bytes;

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    CPrecisionTimeStampHelperH264 helper;
    helper.m_bEnable = VARIANT_TRUE;
    if (FAILED(helper.m_writer.StartStreaming(1, 1000000000000000LL))) return 1;
    const Bytes recovery = {0x06, 0x06, 0x01, 0x84, 0x80};
    const Bytes sps = h264fixture::Sps(), pps = h264fixture::Pps(), idr = h264fixture::IdrSlice();
    const std::vector<Bytes> units = {
        h264fixture::AnnexB({sps, pps, idr}), h264fixture::AnnexB({idr}), h264fixture::AnnexB({recovery, idr}),
        h264fixture::AnnexB({sps, pps, recovery, idr}), h264fixture::AnnexB({idr})};
    Bytes stream;
    Bytes previous;
    for (size_t i = 0; i < units.size(); ++i) {
        Bytes unit = units[i];
        // The fourth unit is stamped twice: the second pass updates in place.
        const int passes = i == 3 ? 2 : 1;
        int length = static_cast<int>(unit.size());
        unit.resize(unit.size() + 64);
        for (int pass = 0; pass < passes; ++pass) {
            helper.OnSampleTime(static_cast<LONGLONG>(i) * 400000 + pass);
            if (helper.InsertTimeStampIfEnabled(unit.data(), static_cast<int>(unit.size()), &length) != S_OK) return 1;
        }
        stream.insert(stream.end(), unit.begin(), unit.begin() + length);
    }
    FILE* file = fopen(argv[1], "wb");
    if (!file) return 1;
    const bool written = fwrite(stream.data(), 1, stream.size(), file) == stream.size();
    return fclose(file) == 0 && written ? 0 : 1;
}
