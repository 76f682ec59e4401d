// Encodes raw 4:2:0 pictures through GetFrame with the encoder's own slice
// engine at constant QP and writes the Annex B stream and the reconstruction
// of every coded picture (decoded size), for comparison with a decoder.
//   swe_intra_loop <in.yuv> <width> <height> <frames> <qp> <slices|bytes:N> <idc> <offset-a-div2> <offset-b-div2>
//                  <gop> <out.264> <recon.yuv> [frames|fields|mbaff]
// A picture the engine refused would have to fail with SWE_NOT_IMPLEMENTED
// and leave no bytes (no picture is refused any longer). "bytes:N" asks for RTP output with
// slices cut at N bytes; its packets are written back as Annex B NAL units.
// Prints "coded=N refused=N slices=N".
#include "EncoderTestAccess.h"
#include "Watchdog.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using namespace SWE;

namespace {

int Fail(const char* what, long value) {
  std::fprintf(stderr, "swe_intra_loop: %s (%ld)\n", what, value);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  Watchdog watchdog(120);
  if (argc != 13 && argc != 14) return Fail("usage: see the source", argc);
  const int32_t w = std::atoi(argv[2]), h = std::atoi(argv[3]), frames = std::atoi(argv[4]);
  const std::string structure = argc == 14 ? argv[13] : "frames";
  if (structure != "frames" && structure != "fields" && structure != "mbaff") return Fail("unknown structure", 0);
  const std::string sliceArg = argv[6];
  const bool bySize = sliceArg.rfind("bytes:", 0) == 0;
  H264EncoderParams p = swetest::Params(w, h, static_cast<int16_t>(bySize ? 1 : std::atoi(argv[6])),
                                        structure == "fields" ? 1 : structure == "mbaff" ? 2 : 0);
  p.qp = static_cast<int8_t>(std::atoi(argv[5]));
  p.num_b_frames = 0;
  p.num_ref_frames = 1;
  p.disable_deblocking_filter_idc = static_cast<uint8_t>(std::atoi(argv[7]));
  p.slice_alpha_c0_offset_div2 = std::atoi(argv[8]);
  p.slice_beta_offset_div2 = std::atoi(argv[9]);
  p.gop_length = std::atoi(argv[10]);
  p.aligned_width = (w + 15) & ~15;
  p.aligned_height = (h + 15) & ~15;
  if (bySize) {
    p.output_format = H264FORMAT_BASELINE_RTP;
    p.rtp_slicing_method = H264RTPSLICINGMETHOD_MAXBUFFERLENGTH;
    p.nal_prefix_mode = NAL_PREFIX_RTP;
    p.max_rtp_payload = std::atoi(sliceArg.c_str() + 6);
  }
  Status status = SWE_OK;
  swetest::EncoderPtr encoder = swetest::MakeEncoder(p, &status);
  if (!encoder) return Fail("Init failed", status);
  EncoderTestAccess access(encoder.get());

  FILE* in = std::fopen(argv[1], "rb");
  FILE* stream = std::fopen(argv[11], "wb");
  FILE* recon = std::fopen(argv[12], "wb");
  if (!in || !stream || !recon) return Fail("cannot open a file", 0);
  const int32_t cw = (w + 1) / 2, ch = (h + 1) / 2;
  std::vector<uint8_t> y(static_cast<size_t>(w) * h), u(static_cast<size_t>(cw) * ch), v(u.size());
  const H264SequenceParameterSet& sps = encoder->SequenceParameters();
  const int32_t outW = 16 * access.WidthInMbs() - 2 * static_cast<int32_t>(sps.frame_crop_right_offset);
  // The crop unit is two rows, four for interlaced sequences.
  const int32_t outH = 16 * access.HeightInMbs() -
                       2 * (2 - sps.frame_mbs_only_flag) * static_cast<int32_t>(sps.frame_crop_bottom_offset);
  MediaData out(static_cast<uint32_t>(w * h * 4 + 65536));
  long coded = 0, refused = 0, slices = 0;

  // Slice NAL units (types 1 and 5) of a stretch of Annex B bytes.
  auto countSlices = [&](const uint8_t* b, uint32_t n) {
    for (uint32_t i = 0; i + 3 < n; ++i)
      if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1 && ((b[i + 3] & 31) == 1 || (b[i + 3] & 31) == 5)) ++slices;
  };
  auto collect = [&]() {
    if (bySize) {
      // Each packet: the 12-byte RTP header, then one NAL unit.
      static const uint8_t kStartCode[4] = {0, 0, 0, 1};
      for (int32_t i = 0; i < out.m_Packets.Count(); ++i) {
        const MediaData::sPacketBuffer& packet = out.m_Packets[i];
        if (packet.m_PacketSize <= 12) continue;
        std::fwrite(kStartCode, 1, 4, stream);
        std::fwrite(packet.m_pPacket + 12, 1, static_cast<size_t>(packet.m_PacketSize - 12), stream);
        const uint8_t type = packet.m_pPacket[12] & 31;
        if (type == 1 || type == 5) ++slices;
      }
    } else {
      std::fwrite(out.GetDataPointer(), 1, out.GetDataSize(), stream);
      countSlices(out.GetDataPointer(), out.GetDataSize());
    }
    const H264EncoderFrame* f = access.FinishedFrame();
    for (int32_t r = 0; r < outH; ++r) std::fwrite(f->m_pY + r * f->m_pitch, 1, static_cast<size_t>(outW), recon);
    for (const uint8_t* plane : {f->m_pU, f->m_pV})
      for (int32_t r = 0; r < outH / 2; ++r) std::fwrite(plane + r * f->m_pitch, 1, static_cast<size_t>(outW / 2), recon);
    ++coded;
  };
  auto handle = [&](Status s) -> bool {
    if (s == SWE_OK && out.GetDataSize() > 0) {
      collect();
      return true;
    }
    if (s == SWE_OK || s == SWE_NO_OUTPUT_YET || s == SWE_END_OF_DATA) return true;
    // A refused picture says why and leaves no bytes.
    if (s != SWE_NOT_IMPLEMENTED || out.GetDataSize() != 0) return false;
    ++refused;
    return true;
  };

  for (int32_t i = 0; i < frames; ++i) {
    if (std::fread(y.data(), 1, y.size(), in) != y.size() || std::fread(u.data(), 1, u.size(), in) != u.size() ||
        std::fread(v.data(), 1, v.size(), in) != v.size())
      return Fail("input ends early", i);
    VideoData picture;
    picture.m_Planes[0] = y.data();
    picture.m_Planes[1] = u.data();
    picture.m_Planes[2] = v.data();
    picture.m_Pitches[0] = w;
    picture.m_Pitches[1] = picture.m_Pitches[2] = cw;
    H264EncoderFrame* frame = nullptr;
    if (encoder->AcquireInputFrame(&picture, &frame) != 0) return Fail("AcquireInputFrame", i);
    MarkInputFrameQueued(frame);
    if (!handle(encoder->GetFrame(frame, &out))) return Fail("a picture failed otherwise than refused", i);
  }
  for (int guard = 0; guard < 64; ++guard) {
    status = encoder->GetFrame(nullptr, &out);
    if (status == SWE_END_OF_DATA) break;
    if (!handle(status)) return Fail("a picture failed otherwise than refused while draining", guard);
  }
  if (status != SWE_END_OF_DATA) return Fail("drain did not end", status);
  std::fclose(in);
  std::fclose(stream);
  std::fclose(recon);
  std::printf("coded=%ld refused=%ld slices=%ld\n", coded, refused, slices);
  return 0;
}
