// Encodes generated pictures through the picture loop with the
// reference-walk slice coder and writes what a decoder check needs:
//   <name>.out     the encoder's output (RTP: each packet after its 4-byte
//                  big-endian length)
//   <name>.yuv     the encoder's reconstruction of every coded picture, in
//                  input order
//   <name>.expect  per coded picture in input order: picture type and key flag
//   <name>.order   the input numbers of the coded pictures in coding order
//   <name>.retried the input numbers of pictures coded again after a scene
//                  cut, each with the type GetFrame reported for it
// Usage: swe_loop_encode <folder> <name> [key=value ...]
#include "EncoderTestAccess.h"
#include "ReferenceWalkCoder.h"
#include "Watchdog.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

using namespace SWE;

namespace {

// The planes are packed without row padding: luma is w x h bytes and each chroma plane (w/2) x
// (h/2). Inputs and reconstructions share this layout, which lets the scene-cut check further down
// compare them row by row with one stride.
struct Picture {
  std::vector<uint8_t> y, u, v;
};

// Every input frame carries its own sample values, varying by macroblock.
Picture MakeInput(int32_t index, int32_t w, int32_t h) {
  Picture p;
  p.y.resize(static_cast<size_t>(w) * h);
  p.u.resize(static_cast<size_t>(w / 2) * (h / 2));
  p.v.resize(p.u.size());
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x)
      p.y[y * w + x] = static_cast<uint8_t>(1 + (index * 29 + (x / 16) * 7 + (y / 16) * 13 + x % 16 + 2 * (y % 16)) % 250);
  for (int32_t y = 0; y < h / 2; ++y)
    for (int32_t x = 0; x < w / 2; ++x) {
      // U and V use different weights so that swapped chroma planes show: for input 1 at x = 8, y
      // = 0, U is 1 + 17 + 3 = 21 and V is 1 + 41 + 11 = 53.
      p.u[y * (w / 2) + x] = static_cast<uint8_t>(1 + (index * 17 + (x / 8) * 3 + (y / 8) * 5 + x % 8 + y % 8) % 250);
      p.v[y * (w / 2) + x] = static_cast<uint8_t>(1 + (index * 41 + (x / 8) * 11 + (y / 8) * 3 + 2 * (x % 8) + y % 8) % 250);
    }
  return p;
}

// Returns the exit code 1, so main can report and leave in one statement; value carries the
// status, count or index that explains the failure.
int Fail(const char* what, long value) {
  std::fprintf(stderr, "swe_loop_encode: %s (%ld)\n", what, value);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  Watchdog watchdog(120);
  if (argc < 3) return Fail("usage: folder name [key=value ...]", 0);
  // Options that name a picture default to -1, because 0 is a valid input number. retry has three
  // states: -1 skips the retry check, 0 demands that no picture was coded again, 1 demands that
  // the scene picture was.
  std::map<std::string, long> o = {{"width", 64}, {"height", 48}, {"frames", 12}, {"b", 0},      {"refs", 1},
                                   {"bref", 0},   {"wait", 1},    {"gop", 0},     {"idr", 0},    {"slices", 1},
                                   {"prefix", 0}, {"rtp", 0},     {"fields", 0},  {"key", -1},   {"deblock", 0},
                                   {"payload", 1000}, {"fail", -1}, {"avbr", 0},  {"scene", -1},
                                   {"retry", -1}, {"failslice", -1}};
  for (int i = 3; i < argc; ++i) {
    const char* eq = std::strchr(argv[i], '=');
    if (eq == nullptr) return Fail("bad option", i);
    // A key given twice keeps its last value, and a value that does not start with a number reads
    // as 0.
    o[std::string(argv[i], static_cast<size_t>(eq - argv[i]))] = std::strtol(eq + 1, nullptr, 10);
  }
  const int32_t w = static_cast<int32_t>(o["width"]);
  const int32_t h = static_cast<int32_t>(o["height"]);
  H264EncoderParams p = swetest::Params(w, h, static_cast<int16_t>(o["slices"]), static_cast<int32_t>(o["fields"]));
  p.num_b_frames = static_cast<int32_t>(o["b"]);
  p.num_ref_frames = static_cast<int32_t>(o["refs"]);
  p.b_frame_is_reference = static_cast<int32_t>(o["bref"]);
  p.b_frame_wait_refs = static_cast<int32_t>(o["wait"]);
  p.gop_length = static_cast<int32_t>(o["gop"]);
  p.idr_interval = static_cast<int32_t>(o["idr"]);
  p.nal_prefix_mode = static_cast<int32_t>(o["prefix"]);
  p.disable_deblocking_filter_idc = static_cast<uint8_t>(o["deblock"]);
  p.max_rtp_payload = static_cast<int32_t>(o["payload"]);
  // Rounds up to whole macroblocks while w and h keep the visible size: 48 stays 48, 50 becomes
  // 64.
  p.aligned_width = (w + 15) & ~15;
  p.aligned_height = (h + 15) & ~15;
  // avbr is both switch and value: above 0 it turns rate control on and is itself the bit rate.
  if (o["avbr"] > 0) {
    p.rate_control_mode = 1;
    p.stream_bit_rate = static_cast<int32_t>(o["avbr"]);
  }
  // rtp=1 slices by buffer length, any other nonzero value by macroblock row. The packet list is
  // written only under prefix, which is set separately.
  if (o["rtp"]) {
    p.output_format = H264FORMAT_BASELINE_RTP;
    p.rtp_slicing_method = o["rtp"] == 1 ? H264RTPSLICINGMETHOD_MAXBUFFERLENGTH : H264RTPSLICINGMETHOD_MACROBLOCKROW;
  }
  Status status = SWE_OK;
  swetest::EncoderPtr encoder = swetest::MakeEncoder(p, &status);
  if (!encoder) return Fail("Init failed", status);
  swetest::ReferenceWalkCoder coder;
  encoder->SetSliceEngine(&coder);
  if (o["fail"] >= 0) coder.FailPicture(static_cast<int32_t>(o["fail"]));
  if (o["failslice"] >= 0) coder.FailSliceOf(static_cast<int32_t>(o["failslice"]));
  const bool failing = o["fail"] >= 0 || o["failslice"] >= 0;
  if (o["scene"] >= 0) coder.CutSceneAt(static_cast<int32_t>(o["scene"]));

  const std::string base = std::string(argv[1]) + "/" + argv[2];
  FILE* stream = std::fopen((base + ".out").c_str(), "wb");
  if (stream == nullptr) return Fail("cannot write the stream", 0);
  // Keyed by input number, so walking the map later yields input order even when B pictures are
  // coded out of order. codingOrder keeps the order in which the outputs arrived.
  std::map<int32_t, Picture> recon;
  std::map<int32_t, char> types;
  std::vector<int32_t> codingOrder;
  MediaData out(static_cast<uint32_t>(w * h * 4 + 65536));
  const long frames = o["frames"];
  long calls = 0, outputs = 0;
  SWE::EncoderTestAccess access(encoder.get());

  // Takes over one GetFrame result: the bytes go to the stream, then the reconstruction and type
  // are filed under the input number. It must run before the next GetFrame call refills out. An
  // empty result counts as success and not as an output, and false means only that the packet
  // sizes do not add up to the output size.
  auto collect = [&]() -> bool {
    if (out.GetDataSize() == 0) return true;
    ++outputs;
    if (o["prefix"] == NAL_PREFIX_RTP) {
      uint32_t total = 0;
      for (int32_t i = 0; i < out.m_Packets.Count(); ++i) {
        const MediaData::sPacketBuffer& packet = out.m_Packets[i];
        // Shifting the size out byte by byte makes the prefix big-endian on every machine: a
        // packet of 300 bytes gets 0, 0, 1, 44.
        const uint8_t len[4] = {static_cast<uint8_t>(packet.m_PacketSize >> 24), static_cast<uint8_t>(packet.m_PacketSize >> 16),
                                static_cast<uint8_t>(packet.m_PacketSize >> 8), static_cast<uint8_t>(packet.m_PacketSize)};
        std::fwrite(len, 1, 4, stream);
        std::fwrite(packet.m_pPacket, 1, static_cast<size_t>(packet.m_PacketSize), stream);
        total += static_cast<uint32_t>(packet.m_PacketSize);
      }
      if (total != out.GetDataSize()) return false;
    } else {
      std::fwrite(out.GetDataPointer(), 1, out.GetDataSize(), stream);
    }
    const H264EncoderFrame* f = access.FinishedFrame();
    codingOrder.push_back(f->m_state);
    // An input number that comes out twice overwrites its entry, so the map ends up smaller than
    // expected and the picture count check catches it.
    Picture& r = recon[f->m_state];
    r.y.resize(static_cast<size_t>(w) * h);
    r.u.resize(static_cast<size_t>(w / 2) * (h / 2));
    r.v.resize(r.u.size());
    // Copied row by row because the encoder's pitch may exceed the width; only the visible w x h
    // part is kept.
    for (int32_t y = 0; y < h; ++y) std::memcpy(&r.y[y * w], f->m_pY + y * f->m_pitch, static_cast<size_t>(w));
    for (int32_t y = 0; y < h / 2; ++y) {
      // Chroma rows are half as wide but step by the same m_pitch as luma.
      std::memcpy(&r.u[y * (w / 2)], f->m_pU + y * f->m_pitch, static_cast<size_t>(w / 2));
      std::memcpy(&r.v[y * (w / 2)], f->m_pV + y * f->m_pitch, static_cast<size_t>(w / 2));
    }
    static const char kLetters[4] = {'P', 'B', 'I', '?'};
    // The mask keeps the index within the four letters whatever the frame type holds.
    types[f->m_state] = kLetters[out.m_FrameType & 3];
    return true;
  };

  // The one picture made to fail answers SWE_OPERATION_FAILED once.
  int failures = 0;
  // The counter moves only for a failure that was asked for. The first one is forgiven; a second
  // returns false and ends the run.
  auto failedOnPurpose = [&](Status s) { return s == SWE_OPERATION_FAILED && failing && failures++ == 0; };

  for (long i = 0; i < frames; ++i) {
    // Has to precede the GetFrame call for this input. With the default of -1 it never matches.
    if (i == o["key"]) encoder->SetNextFrameAsKey();
    // The planes live until the end of this pass, and the pointers put into picture are good only
    // that long.
    Picture in = MakeInput(static_cast<int32_t>(i), w, h);
    VideoData picture;
    picture.m_Planes[0] = in.y.data();
    picture.m_Planes[1] = in.u.data();
    picture.m_Planes[2] = in.v.data();
    picture.m_Pitches[0] = w;
    picture.m_Pitches[1] = picture.m_Pitches[2] = w / 2;
    H264EncoderFrame* frame = nullptr;
    if (encoder->AcquireInputFrame(&picture, &frame) != 0) return Fail("AcquireInputFrame", i);
    MarkInputFrameQueued(frame);
    status = encoder->GetFrame(frame, &out);
    ++calls;
    // A failed picture leaves no output to collect, which is why one picture fewer is expected at
    // the end.
    if (failedOnPurpose(status)) continue;
    if (status != SWE_OK && status != SWE_NO_OUTPUT_YET) return Fail("GetFrame", status);
    if (status == SWE_OK && !collect()) return Fail("packet list does not cover the output", i);
  }
  // A null frame asks for the pictures still held back. The limit of 64 calls keeps an encoder
  // that never reports the end from looping forever; the status check after the loop then fails.
  // The picture made to fail may also surface here.
  for (int guard = 0; guard < 64; ++guard) {
    status = encoder->GetFrame(nullptr, &out);
    if (status == SWE_END_OF_DATA) break;
    if (failedOnPurpose(status)) continue;
    if (status != SWE_OK && status != SWE_NO_OUTPUT_YET) return Fail("drain", status);
    if (!collect()) return Fail("packet list does not cover the output", guard);
  }
  if (status != SWE_END_OF_DATA) return Fail("drain did not end", status);
  if (out.GetDataSize() != 0) return Fail("data at the end of the stream", out.GetDataSize());
  if (encoder->GetFrame(nullptr, &out) != SWE_END_OF_DATA) return Fail("end of data is not repeated", 0);
  std::fclose(stream);

  if (failing && failures != 1) return Fail("the failing picture was not reported", failures);
  // With 12 frames and one forced failure, 11 distinct input numbers must have come out.
  const long expected = failing ? frames - 1 : frames;
  if (static_cast<long>(recon.size()) != expected) return Fail("pictures coded", static_cast<long>(recon.size()));
  if (coder.OverlappingDeblocks() != 0) return Fail("deblocking of neighbouring slices overlapped", coder.OverlappingDeblocks());
  if (coder.FilteredBeforeCoded() != 0)
    return Fail("a macroblock was filtered before the macroblocks predicting from it were coded", coder.FilteredBeforeCoded());
  // A scene cut is coded again exactly when retry=1 says so; without B
  // pictures the second attempt is all I_PCM and must show the source, not
  // what the first attempt reconstructed over it.
  std::map<int32_t, char> retried;
  // A first slice coded more than once marks a picture that was coded again. Only pictures that
  // produced output are looked at.
  for (auto& [input, r] : recon)
    if (coder.FirstSliceCodings(input) > 1) retried[input] = types[input];
  if (o["retry"] >= 0) {
    const bool wanted = o["retry"] == 1;
    // With retry=1 and scene=5 the set must be exactly {5}: an empty set fails the first test and
    // {5, 6} the second. With retry=0 anything in the set fails.
    if (wanted != (retried.count(static_cast<int32_t>(o["scene"])) == 1) || retried.size() > (wanted ? 1u : 0u))
      return Fail("scene-change retries", static_cast<long>(retried.size()));
    if (wanted && o["b"] == 0) {
      const int32_t cut = static_cast<int32_t>(o["scene"]);
      if (types[cut] != 'P') return Fail("a recoded P picture is reported as P", types[cut]);
      // Of a field pair only the first field is recoded; the second is a P field.
      const Picture source = MakeInput(cut, w, h);
      // For field pairs only the even rows are compared, those of the first field; the odd rows
      // went through normal prediction and need not match the source.
      const int32_t rowStep = o["fields"] ? 2 : 1;
      for (int32_t c = 0; c < 3; ++c) {
        const std::vector<uint8_t>& want = c == 0 ? source.y : c == 1 ? source.u : source.v;
        const std::vector<uint8_t>& got = c == 0 ? recon[cut].y : c == 1 ? recon[cut].u : recon[cut].v;
        const int32_t cw = c == 0 ? w : w / 2;
        for (int32_t y = 0; y < (c == 0 ? h : h / 2); y += rowStep)
          if (std::memcmp(&want[static_cast<size_t>(y) * cw], &got[static_cast<size_t>(y) * cw], static_cast<size_t>(cw)) != 0)
            return Fail("the recoded picture is not its source", cut);
      }
    }
  }
  FILE* retriedList = std::fopen((base + ".retried").c_str(), "wb");
  if (retriedList == nullptr) return Fail("cannot write the retried pictures", 0);
  for (auto& [input, type] : retried) std::fprintf(retriedList, "%d %c\n", input, type);
  std::fclose(retriedList);

  FILE* yuv = std::fopen((base + ".yuv").c_str(), "wb");
  FILE* expect = std::fopen((base + ".expect").c_str(), "wb");
  if (yuv == nullptr || expect == nullptr) return Fail("cannot write the results", 0);
  // One pass writes both files, so line n of .expect describes picture n of .yuv. A failed picture
  // leaves no gap: if input 3 failed, the fourth entry of both belongs to input 4.
  for (auto& [input, r] : recon) {
    std::fwrite(r.y.data(), 1, r.y.size(), yuv);
    std::fwrite(r.u.data(), 1, r.u.size(), yuv);
    std::fwrite(r.v.data(), 1, r.v.size(), yuv);
    // A P picture recoded as I after a scene cut shows as I to a decoder.
    const char shown = retried.count(input) && o["b"] == 0 ? 'I' : types[input];
    std::fprintf(expect, "%c %d\n", shown, coder.WasIdr(input) ? 1 : 0);
  }
  std::fclose(yuv);
  std::fclose(expect);
  FILE* order = std::fopen((base + ".order").c_str(), "wb");
  if (order == nullptr) return Fail("cannot write the coding order", 0);
  // One line per output, in arrival order.
  for (int32_t input : codingOrder) std::fprintf(order, "%d\n", input);
  std::fclose(order);
  std::printf("%s: %ld inputs, %ld outputs, %d deblocking calls\n", argv[2], frames, outputs, coder.DeblockCalls());
  return 0;
}
