// Encodes a raw clip through the engine frame (the test front end over the
// real software encoder) in one output family and writes, for ffmpeg:
//   <folder>/<family>.h264 or <family>.flv  the stream: Annex B; RTP brought
//                                            back to Annex B by an RFC-based
//                                            receiver; avc1 in FLV with the
//                                            format block's avcC as its
//                                            decoder configuration
//   <folder>/<family>.recon.yuv             the encoder's reconstruction
// It checks itself that the format block's SPS and PPS are the stream's.
//   EncodeThroughFrontEnd <folder> <annexb|avc1|rtp> <RGB24|RGB32|YUY2|UYVY|I420|YV12|NV12> <width> <height> <clip>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "EncoderFrontEnd.h"
#include "RtpDepacketizer.h"

using namespace frontend;

namespace {

int Fail(const std::string& message) {
    fprintf(stderr, "EncodeThroughFrontEnd: %s\n", message.c_str());
    return 1;
}

// The position in the table is the format's INPUT_ value, so the order of the names must follow
// those constants: "NV12" gives 7. Position 0 is only a filler, and the search starts at 1.
LONG FormatNamed(const std::string& name) {
    const char* names[] = {"", "RGB24", "RGB32", "YV12", "YUY2", "UYVY", "I420", "NV12"};
    for (LONG i = 1; i < 8; ++i)
        if (name == names[i]) return i;
    return INPUT_UNKNOWN;
}

bool WriteFile(const std::string& path, const Bytes& bytes) {
    FILE* file = fopen(path.c_str(), "wb");
    if (!file) return false;
    const bool written = fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    // fclose comes first in the expression so that the file is closed even after a short write.
    // Its result counts too, because buffered bytes may fail only when they are flushed.
    return fclose(file) == 0 && written;
}

// The reconstruction as a decoder would output it, picture after picture.
void CollectReconstruction(void* context, const SWE::ReconstructedPicture& picture) {
    // The context is the byte buffer that main hands over together with the hook.
    Bytes& out = *static_cast<Bytes*>(context);
    // Chroma planes are half size, rounded up: a width of 33 gives 17 chroma samples per row.
    const int32_t widths[3] = {picture.width, (picture.width + 1) / 2, (picture.width + 1) / 2};
    const int32_t heights[3] = {picture.height, (picture.height + 1) / 2, (picture.height + 1) / 2};
    for (int p = 0; p < 3; ++p)
        for (int32_t y = 0; y < heights[p]; ++y) {
            // Rows are copied singly because the pitch may be larger than the visible width. The
            // cast makes the row offset a pointer-sized product instead of a 32-bit one.
            const uint8_t* row = picture.planes[p] + static_cast<ptrdiff_t>(y) * picture.pitches[p];
            out.insert(out.end(), row, row + widths[p]);
        }
}

// Writes the lowest `bytes` bytes of the value, highest first: 0x1234 in 3 bytes becomes 00 12 34.
void PutBigEndian(Bytes* out, uint32_t value, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) out->push_back(static_cast<BYTE>(value >> (8 * i)));
}

// One FLV video tag of an AVC packet (type 0 configuration, 1 NAL units).
void PutFlvTag(Bytes* flv, bool key, int packetType, uint32_t milliseconds, const BYTE* data, size_t size) {
    // The tag's data size also counts the five bytes ahead of the payload: frame and codec byte,
    // packet type, and a three-byte composition time.
    const uint32_t dataSize = static_cast<uint32_t>(size) + 5;
    flv->push_back(9);
    PutBigEndian(flv, dataSize, 3);
    // FLV splits the timestamp: the low 24 bits come first, then the top 8 bits in an extension
    // byte.
    PutBigEndian(flv, milliseconds & 0xFFFFFF, 3);
    flv->push_back(static_cast<BYTE>(milliseconds >> 24));
    PutBigEndian(flv, 0, 3);
    // The high half is the frame type (1 key, 2 inter) and the low half the codec, 7 for AVC, so a
    // key frame gives 0x17.
    flv->push_back(static_cast<BYTE>((key ? 0x10 : 0x20) | 7));
    flv->push_back(static_cast<BYTE>(packetType));
    PutBigEndian(flv, 0, 3);
    flv->insert(flv->end(), data, data + size);
    // The trailer repeats the size of the whole tag, 11 header bytes included: 100 payload bytes
    // give a data size of 105 and a trailer of 116.
    PutBigEndian(flv, dataSize + 11, 4);
}

// Keeps NAL types 7 (SPS) and 8 (PPS) in their order. The header byte is dropped, so sets that
// differ only in its reference bits still compare equal.
std::vector<Bytes> ParameterSets(const std::vector<Bytes>& units) {
    std::vector<Bytes> sets;
    for (const Bytes& n : units)
        if (!n.empty() && ((n[0] & 0x1F) == 7 || (n[0] & 0x1F) == 8)) sets.emplace_back(n.begin() + 1, n.end());
    return sets;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 7) return Fail("usage: EncodeThroughFrontEnd folder family format width height clip");
    const std::string folder = argv[1], family = argv[2];
    const LONG format = FormatNamed(argv[3]);
    const LONG width = atol(argv[4]), height = atol(argv[5]);
    const LONG outputFormat = family == "annexb" ? H264FORMAT_STANDARD_H264
                              : family == "avc1" ? H264FORMAT_STANDARD_AVC1
                              : family == "rtp"  ? H264FORMAT_MAIN_RTP
                                                 : -1;
    if (format == INPUT_UNKNOWN || outputFormat < 0) return Fail("unknown family or input format");
    FILE* clip = fopen(argv[6], "rb");
    if (!clip) return Fail("cannot open the clip");

    ScratchSettingsRoot root;
    // Declared after the settings root, so it is destroyed first and its registry key is still
    // open until then.
    auto fe = std::make_unique<FrontEnd>(root.Key());
    fe->UseIntraSettings(outputFormat);
    // The negative rate leaves frame rate conversion off; the later check for one access unit per
    // picture depends on that.
    fe->m_settings.FrameRate = -1.0f;
    // RGB pictures are bottom-up (positive height), as DIBs are.
    if (fe->SetInput(format, width, height, 333333) != S_OK) return Fail("input type refused");
    if (fe->ConnectOutput(0) != S_OK) return Fail("no output type");
    // 88 is the size of a VIDEOINFOHEADER; the bytes behind it are the sequence header, in Annex B
    // form or as an avcC box.
    const Bytes block(fe->output.pbFormat + 88, fe->output.pbFormat + fe->output.cbFormat);
    if (fe->StartEncoder(State_Stopped) != S_OK) return Fail("the encoder does not start");
    Bytes recon;
    // The encoder keeps writing through this address, so `recon` has to stay in place until the
    // encoder is stopped.
    fe->m_engine.m_pEncoder->SetReconstructionHook(&CollectReconstruction, &recon);

    // The clip's RGB rows are tight; a DIB's are padded to 4 bytes.
    Bytes picture(static_cast<size_t>(InputFrameBytes(format, width, height)));
    // Zero marks the YUV formats, which are read as one block without row padding.
    const size_t bytesPerPixel = format == INPUT_RGB24 ? 3 : format == INPUT_RGB32 ? 4 : 0;
    // For RGB24 at width 33 a tight row is 99 bytes and the stride 100.
    const size_t tightRow = bytesPerPixel * width, stride = bytesPerPixel ? picture.size() / height : 0;
    // Returns false at the end of the clip, and also for an incomplete last picture, which is then
    // not encoded. For RGB, the padding bytes at the row ends keep their initial zeros.
    auto readPicture = [&] {
        if (!bytesPerPixel) return fread(picture.data(), 1, picture.size(), clip) == picture.size();
        for (LONG y = 0; y < height; ++y)
            if (fread(picture.data() + y * stride, 1, tightRow, clip) != tightRow) return false;
        return true;
    };
    int frames = 0;
    while (readPicture()) {
        const LONGLONG start = frames * 333333LL;
        if (fe->EncodeSample(picture.data(), LONG(picture.size()), start, start + 333333,
                             kFrameSyncPoint | kFrameTimesValid) != S_OK)
            return Fail("frame " + std::to_string(frames) + " refused");
        ++frames;
    }
    fclose(clip);
    // The last frame is held back until the stream ends, so the units may be collected only after
    // this call.
    if (fe->EndOfStream() != S_OK) return Fail("the end of the stream failed");
    const std::vector<EncodedUnit> units = fe->Units();
    fe->StopEncoder(State_Stopped);
    if (units.size() != size_t(frames)) return Fail(std::to_string(units.size()) + " access units for " +
                                                    std::to_string(frames) + " frames");

    Bytes stream;
    std::vector<Bytes> blockUnits, streamUnits;
    if (family == "annexb") {
        for (const EncodedUnit& u : units) stream.insert(stream.end(), u.data.begin(), u.data.end());
        blockUnits = NalUnitsOfAnnexB(block.data(), block.size());
        streamUnits = NalUnitsOfAnnexB(units[0].data.data(), units[0].data.size());
    } else if (family == "rtp") {
        rtptest::Depacketizer receiver;
        for (const EncodedUnit& u : units)
            for (const Bytes& packet : u.packets) receiver.Receive(packet);
        // A reassembly error, a wrong count or an access unit still open after the last packet all
        // mean that the packets do not carry the whole stream.
        if (!receiver.Error().empty()) return Fail("RTP: " + receiver.Error());
        if (receiver.AccessUnits().size() != units.size() || receiver.HasOpenAccessUnit())
            return Fail("RTP: " + std::to_string(receiver.AccessUnits().size()) + " access units received");
        stream = receiver.AnnexB();
        blockUnits = NalUnitsOfAvcC(block.data(), block.size());
        streamUnits = receiver.AccessUnits()[0].nalUnits;
    } else {
        // FLV: the header, the decoder configuration from the format block,
        // then each access unit as length-prefixed NAL units.
        const BYTE header[] = {'F', 'L', 'V', 1, 1, 0, 0, 0, 9, 0, 0, 0, 0};
        stream.assign(header, header + sizeof header);
        // FLV takes the bare configuration record, so the box's 4-byte size and 4-byte name are
        // checked and then skipped.
        if (block.size() < 8 || std::memcmp(block.data() + 4, "avcC", 4) != 0) return Fail("no avcC in the block");
        PutFlvTag(&stream, true, 0, 0, block.data() + 8, block.size() - 8);
        for (const EncodedUnit& u : units)
            PutFlvTag(&stream, u.frameType == 2, 1, static_cast<uint32_t>(u.times.start / 10000), u.data.data(),
                      u.data.size());
        blockUnits = NalUnitsOfAvcC(block.data(), block.size());
        streamUnits = NalUnitsOfLengthPrefixed(units[0].data.data(), units[0].data.size());
    }
    const std::vector<Bytes> blockSets = ParameterSets(blockUnits);
    // Exactly one SPS and one PPS are expected, byte for byte those at the start of the first
    // access unit.
    if (blockSets.size() != 2 || blockSets != ParameterSets(streamUnits))
        return Fail("the format block's SPS and PPS are not the stream's");
    const std::string streamPath = folder + "/" + family + (family == "avc1" ? ".flv" : ".h264");
    if (!WriteFile(streamPath, stream) || !WriteFile(folder + "/" + family + ".recon.yuv", recon))
        return Fail("cannot write the output");
    printf("%s: %d frames, %u stream bytes\n", family.c_str(), frames, unsigned(stream.size()));
    return 0;
}
