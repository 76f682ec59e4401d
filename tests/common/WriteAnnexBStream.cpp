// Writes one access unit as an Annex B stream for ffprobe to judge: the
// sequence header taken through an avcC box and back, then an SEI unit that
// receives a precision time stamp, then an IDR picture.
//   WriteAnnexBStream <output file>

#include <cstdio>
#include <cstring>
#include <vector>

#include "H264ByteStream.h"
#include "H264Fixture.h"
#include "H264MediaTypes.h"

using h264fixture::Bytes;

namespace {

int Fail(const char* what) {
    fprintf(stderr, "WriteAnnexBStream: %s\n", what);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return Fail("usage: WriteAnnexBStream <output file>");

    const Bytes parameterSets = h264fixture::AnnexB({h264fixture::Sps(), h264fixture::Pps()});
    CAvcCBoxBuilder box;
    if (!BuildAvcCBox(&box, parameterSets.data(), static_cast<int>(parameterSets.size())))
        return Fail("no avcC box");
    CSequenceHeaderReader sequenceHeader(box.Data(), box.Length());
    if (sequenceHeader.Length() <= 0) return Fail("the avcC box did not read back");

    // SEI with a recovery point (recovery_frame_cnt 0, exact match), to which
    // the time stamp is added in front.
    const Bytes sei = {0x06, 0x06, 0x01, 0xC4, 0x80};
    Bytes accessUnit = h264fixture::AnnexB({sei, h264fixture::IdrSlice()});
    int length = static_cast<int>(accessUnit.size());
    accessUnit.resize(accessUnit.size() + kTimeStampSeiMessageSize);

    CNalReader startCodes;
    int unitLength = 0;
    DWORD flags = 0;
    BYTE* unit = FindTimeStampInsertPoint(accessUnit.data(), length, startCodes, &unitLength, &flags);
    if (!unit || unit[0] != 0x06) return Fail("the SEI unit was not chosen");
    BYTE payload[kTimeStampSeiPayloadSize];
    memcpy(payload, kTimeStampSeiUuid, 16);
    for (int i = 16; i < kTimeStampSeiPayloadSize; ++i) payload[i] = static_cast<BYTE>(0x40 + i);
    if (FAILED(InsertTimeStampSei(unit + 1, unit + unitLength, accessUnit.data() + length, payload,
                                  static_cast<int>(accessUnit.size()), &length)))
        return Fail("the time stamp was not inserted");
    if (!(ScanSeiMessages(unit + 1, unit + unitLength + kTimeStampSeiMessageSize) & SEI_HAS_TIME_STAMP))
        return Fail("the time stamp is not found again");

    FILE* out = fopen(argv[1], "wb");
    if (!out) return Fail("cannot create the output file");
    fwrite(sequenceHeader.Data(), 1, static_cast<size_t>(sequenceHeader.Length()), out);
    fwrite(accessUnit.data(), 1, static_cast<size_t>(length), out);
    return fclose(out) == 0 ? 0 : Fail("cannot write the output file");
}
