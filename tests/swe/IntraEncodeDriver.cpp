// Encodes raw 4:2:0 pictures as IDR I pictures through the macroblock engine
// and writes the Annex B stream and the encoder's reconstruction, so that a
// decoder's output can be compared with it byte for byte.
//   swe_intra_encode <in.yuv> <width> <height> <frames> <qp> <slices|bytes:N> <generic|sse2>[/estimated][/cabac]
//                    <out.264> <recon.yuv> [deblock-idc offset-a-div2 offset-b-div2 [frames|fields]]
// Prints the slices used and the engine's event counters as
// "slices=N pcm=N retries=N escapes=N dcraises=N zerowords=N".
#include "sequence/H264VideoEncoder.h"

#include "block/memory/Memory.h"
#include "dispatch/CpuDispatch.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace SWE;

namespace {

// Samples kept free on each side of every plane, chroma included.
constexpr int kBorder = 32;

// One frame in three planes that are used twice: Read puts the source in, the engine works on the
// same memory through enc.planes, and Write then takes the reconstruction from it.
struct Picture {
  int32_t width = 0, height = 0, codedWidth = 0, codedHeight = 0, pitch = 0;
  int32_t outWidth = 0, outHeight = 0;  // what the decoder outputs after cropping
  std::vector<uint8_t> storage[3];
  // Points at the first picture sample inside storage; a new Allocate replaces it.
  uint8_t* plane[3] = {};

  // Sizes the planes for the coded area, w and h being the size of the input. All planes share the
  // luma pitch, so chroma rows are only about half used: a coded width of 176 gives a pitch of 240
  // for each plane.
  void Allocate(int32_t w, int32_t h, int32_t cw, int32_t ch) {
    width = w;
    height = h;
    codedWidth = cw;
    codedHeight = ch;
    pitch = cw + 2 * kBorder;
    for (int p = 0; p < 3; ++p) {
      const int32_t rows = (p ? ch / 2 : ch) + 2 * kBorder;
      storage[p].assign(static_cast<size_t>(pitch) * rows, 0);
      plane[p] = storage[p].data() + kBorder * pitch + kBorder;
    }
  }
  // The picture's samples, the coded area beyond them filled by replication.
  bool Read(FILE* f) {
    for (int p = 0; p < 3; ++p) {
      // Chroma sizes round up, so an input 175 samples wide has 88 chroma samples in a row.
      const int32_t w = p ? (width + 1) / 2 : width, h = p ? (height + 1) / 2 : height;
      const int32_t cw = p ? codedWidth / 2 : codedWidth, ch = p ? codedHeight / 2 : codedHeight;
      for (int32_t y = 0; y < h; ++y) {
        uint8_t* row = plane[p] + y * pitch;
        // A short read ends the call with the picture partly overwritten, and main then gives up.
        if (std::fread(row, 1, static_cast<size_t>(w), f) != static_cast<size_t>(w)) return false;
        std::memset(row + w, row[w - 1], static_cast<size_t>(cw - w));
      }
      // Runs after the rows were extended to the right, since it copies the last one over the full
      // coded width.
      for (int32_t y = h; y < ch; ++y) std::memcpy(plane[p] + y * pitch, plane[p] + (h - 1) * pitch, cw);
    }
    return true;
  }
  // Writes the cropped size and not the input size, as a decoder's output has the cropped size.
  void Write(FILE* f) const {
    for (int p = 0; p < 3; ++p) {
      const int32_t w = p ? outWidth / 2 : outWidth, h = p ? outHeight / 2 : outHeight;
      for (int32_t y = 0; y < h; ++y) std::fwrite(plane[p] + y * pitch, 1, static_cast<size_t>(w), f);
    }
  }
};

// What one slice needs to be coded independently of the others. The state is given pointers to the
// bitstream and the buffers of its own slot, so a slot must not move once main has connected them.
struct SliceSlot {
  SliceMbState state;
  std::vector<uint8_t> buffer;
  CH264pBs bitstream;
  std::unique_ptr<SliceBuffers> buffers{new SliceBuffers()};
};

int Fail(const char* what) {
  std::fprintf(stderr, "swe_intra_encode: %s\n", what);
  return 1;
}

}  // namespace

// Sets up the encoder, the per-macroblock arrays and the slice slots once. Each field or frame
// then goes through four steps in a fixed order: prepare the slice states, code the slices,
// deblock them, write their NAL units. The reconstruction is written once per frame, after its
// last field.
int main(int argc, char** argv) {
  // Nine arguments are required; three for deblocking may follow, and after those one for the
  // picture structure.
  if (argc != 10 && argc != 13 && argc != 14) return Fail("usage: see the source");
  const int32_t width = std::atoi(argv[2]), height = std::atoi(argv[3]), frames = std::atoi(argv[4]);
  // Slices: a count, or "bytes:N" for slices cut at N bytes (64 slice objects).
  const std::string sliceArg = argv[6];
  // A search that may only match at position 0 is a prefix test.
  const bool dynamic = sliceArg.rfind("bytes:", 0) == 0;
  const uint32_t maxSliceBytes = dynamic ? static_cast<uint32_t>(std::atoi(sliceArg.c_str() + 6)) : 0;
  const int32_t qp = std::atoi(argv[5]), numSlices = dynamic ? 64 : std::atoi(argv[6]);
  // Slot, optionally with "/estimated" (intra 4x4 decided while coding)
  // and "/cabac".
  const std::string slotArg = argv[7];
  // Without a slash, find returns npos and substr keeps the whole argument.
  const std::string slot = slotArg.substr(0, slotArg.find('/'));
  const bool estimated = slotArg.find("/estimated") != std::string::npos;
  const bool cabac = slotArg.find("/cabac") != std::string::npos;
  // The default of 1 switches the deblocking filter off in H.264 terms.
  const int32_t deblockIdc = argc >= 13 ? std::atoi(argv[10]) : 1;
  const int32_t offsetA = argc >= 13 ? std::atoi(argv[11]) : 0, offsetB = argc >= 13 ? std::atoi(argv[12]) : 0;
  const bool fields = argc == 14 && std::string(argv[13]) == "fields";
  if (fields && dynamic) return Fail("size-driven slices are for frame pictures here");

  H264EncoderParams params;
  params.width = width;
  params.height = height;
  // The parameters stop at QP 50; QP 51 is reached with slice_qp_delta 1.
  params.qp = static_cast<int8_t>(qp < 50 ? qp : 50);
  params.num_b_frames = 0;
  params.b_frame_wait_refs = 0;
  params.num_ref_frames = 1;
  params.coding_structure = fields ? 1 : 0;
  // The encoder object is told of one slice when slices are cut by size; the engine gets the real
  // limit of 64 through enc.numSlices.
  params.num_slices = static_cast<int16_t>(dynamic ? 1 : numSlices);
  params.disable_deblocking_filter_idc = static_cast<uint8_t>(deblockIdc);
  params.slice_alpha_c0_offset_div2 = offsetA;
  params.slice_beta_offset_div2 = offsetB;
  params.header_only = 1;
  params.entropy_coding_mode = cabac ? 1 : 0;
  std::unique_ptr<H264VideoEncoder> encoder(CreateH264VideoEncoder());
  if (!encoder || encoder->Init(&params) != SWE_OK) return Fail("Init failed");
  // Any text other than "sse2" selects the generic slot, a misspelt one included.
  g_cpuDispatchSlot = slot == "sse2" ? CPU_SLOT_SSE2 : CPU_SLOT_GENERIC;

  FILE* in = std::fopen(argv[1], "rb");
  FILE* out = std::fopen(argv[8], "wb");
  FILE* recon = std::fopen(argv[9], "wb");
  if (!in || !out || !recon) return Fail("cannot open a file");

  MediaData headers(1024);
  if (encoder->GetSequenceHeader(&headers, false) != SWE_OK) return Fail("no sequence header");
  // The parameter sets go out before the first slice, since a decoder needs them to read it.
  std::fwrite(headers.GetDataPointer(), 1, headers.GetDataSize(), out);

  MbEngineCounters counters;
  MbEngineState& enc = encoder->Engine();
  enc.sps = encoder->SequenceParameters();
  enc.pps = encoder->PictureParameters();
  const int32_t fieldCount = fields ? 2 : 1;
  enc.widthMbs = enc.sps.pic_width_in_mbs;
  enc.heightMbs = enc.sps.pic_height_in_map_units;  // the field height for field pictures
  const int32_t frameHeightMbs = enc.heightMbs * fieldCount;
  enc.numSlices = numSlices;
  enc.dynamicSlicing = dynamic ? 1 : 0;
  enc.maxSliceBytes = maxSliceBytes;
  enc.hasChroma = true;
  enc.disable_deblocking_filter_idc = static_cast<uint8_t>(deblockIdc);
  // The parameters carry the offsets halved, as the slice header does, while the filter works with
  // the full value: 3 becomes 6.
  enc.filterOffsetA = static_cast<int8_t>(2 * offsetA);
  enc.filterOffsetB = static_cast<int8_t>(2 * offsetB);
  enc.counters = &counters;
  enc.exactIntraAnalysis = estimated ? 0 : 1;
  const int32_t n = enc.widthMbs * enc.heightMbs;  // per picture (field or frame)
  const int32_t frameMbs = n * fieldCount;

  Picture picture;
  picture.Allocate(width, height, 16 * enc.widthMbs, 16 * frameHeightMbs);
  picture.outWidth = picture.codedWidth - 2 * enc.sps.frame_crop_right_offset;
  // In 4:2:0 a vertical crop unit is two rows for frame pictures and four for field pictures.
  // Cutting 1088 rows to 1080 takes an offset of 4 with frames and 2 with fields.
  picture.outHeight = picture.codedHeight - 2 * fieldCount * enc.sps.frame_crop_bottom_offset;
  enc.pitch = picture.pitch;
  for (int p = 0; p < 3; ++p) enc.planes[p] = picture.plane[p];

  // These arrays cover both fields, the second field's macroblocks starting at index n. The engine
  // keeps raw pointers to them, so they must not be resized later.
  std::vector<MbRecord> records(frameMbs);
  std::vector<MbMotionVectors> mvs[2] = {std::vector<MbMotionVectors>(frameMbs),
                                         std::vector<MbMotionVectors>(frameMbs)};
  std::vector<MbRefIndices> refIdx[2] = {std::vector<MbRefIndices>(frameMbs), std::vector<MbRefIndices>(frameMbs)};
  std::vector<MbMvds> mvds[2] = {std::vector<MbMvds>(frameMbs), std::vector<MbMvds>(frameMbs)};
  std::vector<MbCodingInfo> codingInfo(frameMbs);
  std::vector<MbCoeffCounts> coeffCounts(frameMbs);
  std::vector<MbIntraModes> intraModes(frameMbs);
  std::vector<MbPlaneOffsets> planeOffsets(frameMbs);
  enc.records = records.data();
  enc.codingInfo = codingInfo.data();
  enc.coeffCounts = coeffCounts.data();
  enc.intraModes = intraModes.data();
  enc.planeOffsets = planeOffsets.data();
  for (int l = 0; l < 2; ++l) {
    enc.mvs[l] = mvs[l].data();
    enc.refIdx[l] = refIdx[l].data();
    enc.mvds[l] = mvds[l].data();
  }
  // Comes after the pitch and the array pointer are set, and covers the rows of both fields.
  FillPlaneOffsets(enc, frameHeightMbs);
  if (ReserveSliceDeblockParams(enc, static_cast<uint32_t>(numSlices * fieldCount)) != SWE_OK)
    return Fail("no deblocking table");
  BuildCbpInverseTables(enc);

  // Consecutive runs of macroblocks per slice, the last taking the
  // remainder; the second field continues the slice numbers.
  const int32_t run = n / numSlices;
  for (int32_t a = 0; a < frameMbs; ++a) {
    const int32_t s = run > 0 ? (a % n) / run : 0;
    records[a].sliceId = static_cast<uint16_t>((s < numSlices ? s : numSlices - 1) + (a / n) * numSlices);
  }
  // Each slice buffer is sized for a whole picture, because a size-driven slice may extend to its
  // end. The samples of a PCM macroblock in 4:2:0 take 384 bytes, which fits into the 400 allowed
  // for each.
  const uint32_t sliceBytes = static_cast<uint32_t>(n) * 400 + 4096;
  // Created at its final size, so the pointers stored below stay valid.
  std::vector<SliceSlot> slices(numSlices);
  for (int32_t s = 0; s < numSlices; ++s) {
    slices[s].buffer.assign(sliceBytes, 0);
    slices[s].bitstream.ResetBuffer(slices[s].buffer.data(), sliceBytes);
    slices[s].state.bitstream = &slices[s].bitstream;
    slices[s].state.buffers = slices[s].buffers.get();
    slices[s].state.slice_type = SLICE_TYPE_I;
  }
  // Larger than the slice data, as a NAL unit adds start code, header and emulation prevention
  // bytes.
  std::vector<uint8_t> nal(MaxNalUnitBytes(sliceBytes));

  int32_t maxSlicesUsed = 0;
  for (int32_t frame = 0; frame < frames; ++frame) {
    if (!picture.Read(in)) return Fail("input ends early");
    // Each frame starts again from the requested QP, whatever the previous one left in these
    // entries.
    for (int32_t a = 0; a < frameMbs; ++a) codingInfo[a].qp = static_cast<int8_t>(qp);
    for (int32_t f = 0; f < fieldCount; ++f) {
      // An IDR frame, or an IDR top field and a reference bottom field.
      enc.fieldIndex = f;
      enc.refPicKind = f == 0 ? REF_PIC_IDR : REF_PIC_REFERENCE;
      enc.sliceHeader = H264SliceHeaderParams{};
      // H.264 requires consecutive IDR pictures to differ in idr_pic_id, so it alternates between
      // 0 and 1.
      enc.sliceHeader.idr_pic_id = static_cast<uint32_t>(frame & 1);
      enc.sliceHeader.field_pic_flag = fields ? 1 : 0;
      enc.sliceHeader.bottom_field_flag = static_cast<uint8_t>(f);
      enc.sliceHeader.pic_order_cnt_lsb = static_cast<uint32_t>(f);
      std::vector<std::thread> workers;
      // One entry per slice: a worker writes only its own, so no lock is needed.
      std::vector<Status> results(numSlices, SWE_OK);
      int32_t usedSlices = numSlices;
      for (int32_t s = 0; s < numSlices; ++s) {
        SliceMbState& st = slices[s].state;
        slices[s].bitstream.ClearStream();
        // Requested QP 51 over an initial QP of 50 gives 1.
        st.slice_qp_delta = static_cast<int8_t>(qp - enc.pps.pic_init_qp);
        // Matches the slice ids in records: with 4 slices the second field uses 4 to 7.
        st.sliceNumber = static_cast<uint16_t>(s + f * numSlices);
        SetFieldPicture(st, fields ? 1 : 0);
        st.bottomField = static_cast<uint8_t>(f);
      }
      if (dynamic) {
        // One slice after the other, each starting after the last macroblock
        // the previous one kept.
        int32_t next = 0;
        usedSlices = 0;
        while (next < n && usedSlices < numSlices) {
          const int32_t s = usedSlices++;
          // Where the slice will end is not known yet, so everything left is marked as its own.
          // The next slice relabels the part it takes over, and the macroblocks already kept
          // retain their number.
          for (int32_t a = next; a < n; ++a) records[a].sliceId = static_cast<uint16_t>(s);
          results[s] = EncodeSliceMBs(enc, slices[s].state, s == 0);
          if (!cabac) slices[s].bitstream.WriteTrailingBits();  // CABAC slices end with their flush
          if (results[s] != SWE_OK) break;
          next = static_cast<int32_t>(slices[s].state.cur.mbAddr) + 1;
        }
        if (next < n) return Fail("the picture does not fit into 64 slices");
      } else {
        for (int32_t s = 0; s < numSlices; ++s) {
          // s is captured by value because the loop changes it while the thread runs. The rest is
          // captured by reference and outlives the join below.
          workers.emplace_back([&, s] {
            results[s] = EncodeSliceMBs(enc, slices[s].state, s == 0);
            if (!cabac) slices[s].bitstream.WriteTrailingBits();
          });
        }
      }
      // Deblocking changes samples that intra prediction reads unfiltered, so coding must be
      // complete first. With size-driven slices there is nothing to join.
      for (std::thread& t : workers) t.join();
      // Every picture is a reference picture here, so every one is filtered:
      // slice after slice when filtering crosses slice edges, else at once.
      std::vector<std::thread> filters;
      for (int32_t s = 0; s < usedSlices; ++s) {
        // s and f are copied, as the task may run on a thread after this iteration ends. The
        // slice's first macroblock counts from the start of its field, so f * n moves it to the
        // field's part of the arrays. A failure replaces the coding result and is reported below.
        auto task = [&, s, f] {
          const SliceMbState& st = slices[s].state;
          if (DeblockSlice(enc, st, st.first_mb_in_slice + static_cast<uint32_t>(f * n),
                           static_cast<uint32_t>(st.mbCount)) < 0)
            results[s] = -1;
        };
        if (deblockIdc == 2) filters.emplace_back(task);
        else task();
      }
      for (std::thread& t : filters) t.join();
      bool firstNal = true;
      for (int32_t s = 0; s < usedSlices; ++s) {
        if (results[s] != SWE_OK) return Fail("slice coding failed");
        // 9 over, then the trailing bits; CABAC's end of slice and flush
        // take up to 17 bits.
        if (dynamic && s < usedSlices - 1 && slices[s].state.mbCount > 1 &&
            slices[s].bitstream.bitCount / 8 > maxSliceBytes + (cabac ? 11 : 10))
          return Fail("a slice exceeds its byte budget");
        // The first picture of a frame is written as NAL type 5 (IDR) and a second field as type
        // 1, both with nal_ref_idc 3 as reference pictures.
        const int32_t bytes = WriteNalUnit(&firstNal, &slices[s].bitstream, nullptr, nal.data(),
                                           static_cast<uint32_t>(nal.size()), 3, f == 0 ? 5 : 1,
                                           NAL_PREFIX_ANNEX_B, nullptr, s == usedSlices - 1);
        if (bytes <= 0) return Fail("NAL unit not written");
        std::fwrite(nal.data(), 1, static_cast<size_t>(bytes), out);
      }
      if (usedSlices > maxSlicesUsed) maxSlicesUsed = usedSlices;
    }
    // By now the planes hold the filtered reconstruction of both fields, interleaved as one frame.
    picture.Write(recon);
  }
  std::fclose(in);
  std::fclose(out);
  std::fclose(recon);
  std::printf("slices=%d pcm=%ld retries=%ld escapes=%ld dcraises=%ld zerowords=%ld\n", maxSlicesUsed,
              counters.pcmFallbacks.load(), counters.qpRetries.load(), counters.levelEscapes.load(),
              counters.dcQpRaises.load(), counters.cabacZeroWords.load());
  return 0;
}
