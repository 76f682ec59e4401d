// Slice geometry, macroblock maps and the borders of reference pictures.
#include "sequence/H264VideoEncoder.h"
#include "sequence/PlaneBorder.h"

#include <cstring>

namespace SWE {

// The sides must be filled first, because the bottom and top steps copy whole rows together with
// their n side samples. The buffer needs n writable samples left and right of each row and n
// writable rows of this pitch above and below. A null plane or an empty size leaves everything
// untouched.
void ExpandPlaneBorder(int32_t n, uint8_t* plane, int32_t width, int32_t height, int32_t pitch) {
  if (plane == nullptr || n < 1 || width < 1 || height < 1) return;
  ExpandPlaneSides(n, plane, width, pitch, 0, height);
  ExpandPlaneBottom(n, plane, width, height, pitch);
  ExpandPlaneTop(n, plane, width, pitch);
}

// Rows run from firstRow up to but not including endRow, so a band of rows can be extended by
// itself once its outermost samples are final.
void ExpandPlaneSides(int32_t n, uint8_t* plane, int32_t width, int32_t pitch, int32_t firstRow, int32_t endRow) {
  const ptrdiff_t step = pitch;
  for (int32_t r = firstRow; r < endRow; ++r) {
    uint8_t* row = plane + r * step;
    std::memset(row - n, row[0], static_cast<size_t>(n));
    std::memset(row + width, row[width - 1], static_cast<size_t>(n));
  }
}

// The rows below and above are copies of the last and first rows with
// their sides, so the corners take the corner samples.
void ExpandPlaneBottom(int32_t n, uint8_t* plane, int32_t width, int32_t height, int32_t pitch) {
  const ptrdiff_t step = pitch;
  // Starts n samples left of the last row, so each copy of width + 2 * n bytes carries both sides
  // along.
  const uint8_t* last = plane + (height - 1) * step - n;
  for (int32_t r = 1; r <= n; ++r)
    std::memcpy(plane + (height - 1 + r) * step - n, last, static_cast<size_t>(width + 2 * n));
}

void ExpandPlaneTop(int32_t n, uint8_t* plane, int32_t width, int32_t pitch) {
  const ptrdiff_t step = pitch;
  const uint8_t* first = plane - n;
  for (int32_t r = 1; r <= n; ++r) std::memcpy(plane - r * step - n, first, static_cast<size_t>(width + 2 * n));
}

// Relies on the field structures ordering below PICSTRUCT_FRAME; without a current frame the
// answer is false.
bool H264VideoEncoder::CurrentIsFieldPair() const {
  return m_pCurrentFrame != nullptr && m_pCurrentFrame->m_picStructCoded < PICSTRUCT_FRAME;
}

// Runs once per field of a field pair, or once per frame. The first field leaves m_HeightInMbs
// halved, and PadReferenceBorders doubles it again after the second, so the two calls must stay
// matched.
Status H264VideoEncoder::PrepareSlices(H264SliceHeader* sliceHeader, H264SequenceParameterSet* seq,
                                       H264PictureParameterSet* pic, int32_t refKind, int32_t pictureType) {
  // The records are the encoder's own; a caller's other records are copied in.
  if (sliceHeader != nullptr && sliceHeader != &m_SliceHeader) m_SliceHeader = *sliceHeader;
  if (seq != nullptr && seq != &m_SeqParams) m_SeqParams = *seq;
  if (pic != nullptr && pic != &m_PicParams) m_PicParams = *pic;
  m_RefKind = refKind;
  m_bImplicitWeights = m_PicParams.weighted_bipred_idc == 2 ? 1 : 0;
  const bool fieldPair = CurrentIsFieldPair();
  const int32_t slices = m_Params.num_slices > 0 ? m_Params.num_slices : 1;

  // Built once, until m_bSliceMapReady is cleared, and from the full frame height, so it has to
  // precede the halving below. For example, 120 x 68 macroblocks in 7 slices give 8160 / 7 = 1165,
  // remainder 5; with MBAFF the odd 1165 becomes 1164 and the remainder 5 + 7 = 12.
  if (!m_bSliceMapReady) {
    int32_t n = m_WidthInMbs * m_HeightInMbs;
    if (fieldPair) n /= 2;
    m_SliceCountGeom = static_cast<int16_t>(slices);
    m_MbsPerSlice = n / slices;
    m_MbsRemainder = n % slices;
    if (m_SliceHeader.MbaffFrameFlag && (m_MbsPerSlice & 1)) {
      m_MbsPerSlice -= 1;  // slices hold whole macroblock pairs
      m_MbsRemainder += slices;
    }
    InitMbOffsets();
    m_bSliceMapReady = 1;
  }
  if (m_FieldIndex == 0) {
    // Must come before the halving, since it divides the full-height count by two itself.
    AssignSliceNumbers();
    if (fieldPair) m_HeightInMbs /= 2;  // restored after the second field
  }

  // The rate control's QP is stored as an offset from pic_init_qp and added back for sliceQp: a QP
  // of 30 with pic_init_qp 26 gives delta 4. In other modes the delta already in slice 0 stands,
  // and either way the loop below copies it to the other slices.
  if (m_RcMode == 2 && m_pSlices != nullptr)
    m_pSlices[0].m_SliceQpDelta = static_cast<int8_t>(m_FrameRc.StartFrame(pictureType, fieldPair) - m_PicParams.pic_init_qp);
  const int32_t sliceQp = m_pSlices != nullptr ? m_PicParams.pic_init_qp + m_pSlices[0].m_SliceQpDelta : 0;
  for (int32_t i = 0; i < m_NumSlicesAllocated && i < slices; ++i) {
    H264EncoderThreadPrivateSlice& s = m_pSlices[i];
    s.m_SliceQpDelta = m_pSlices[0].m_SliceQpDelta;
    s.m_SliceQp = static_cast<uint8_t>(sliceQp);
    s.m_MbCount = 0;
    s.m_IntraMbCount = 0;
    s.m_EngineCounter = 0;
  }
  if (m_pMbStates != nullptr) {
    const int32_t m = m_WidthInMbs * m_HeightInMbs;
    // For a field pair the height is already halved, so m is one field's size: at 120 x 34 the
    // second field covers 4080 up to 8160.
    SetMbStateQps(m_FieldIndex * m, (m_FieldIndex + 1) * m, sliceQp);
  }
  return SWE_OK;
}

void H264VideoEncoder::SetMbStateQps(int32_t first, int32_t end, int32_t qp) {
  const MbStateQps wanted{first, end, qp};
  // Only the latest range and QP are remembered, so the skip relies on byte 15 still holding what
  // was last written here. The two fields of a pair have different ranges and replace each other's
  // entry.
  if (m_MbStateQps == wanted) return;
  for (int32_t i = first; i < end; ++i) m_pMbStates[i][15] = static_cast<uint8_t>(qp);
  m_MbStateQps = wanted;
}

void H264VideoEncoder::AssignSliceNumbers() {
  if (m_pCurrentFrame == nullptr || m_pCurrentFrame->m_pMBInfo == nullptr) return;
  H264MacroblockInfo* info = m_pCurrentFrame->m_pMBInfo;
  const bool fieldPair = CurrentIsFieldPair();
  int32_t n = m_WidthInMbs * m_HeightInMbs;
  if (fieldPair) n /= 2;
  // A frame buffer comes back with the numbers it was given the last time:
  // the map changes only with the slice geometry.
  const SliceMapKey key{n, m_MbsPerSlice, m_SliceCountGeom, fieldPair ? 1 : 0};
  if (m_pCurrentFrame->m_SliceMapKey == key) return;
  int32_t slice = 0;
  int32_t labelled = 0;
  for (int32_t i = 0; i < n; ++i) {
    info[i].sliceNum = static_cast<int16_t>(slice);
    // The last slice never closes, so it takes the remainder: with 8160 macroblocks and 7 slices
    // of 1165, slice 6 starts at 6990 and holds 1170. If m_MbsPerSlice is 0, the count never
    // matches and everything stays in slice 0.
    if (++labelled == m_MbsPerSlice && slice < m_SliceCountGeom - 1) {
      ++slice;
      labelled = 0;
    }
  }
  // The second field is one slice, numbered after those of the first.
  if (fieldPair)
    for (int32_t i = n; i < 2 * n; ++i) info[i].sliceNum = m_SliceCountGeom;
  m_pCurrentFrame->m_SliceMapKey = key;
}

// Keeps running offsets instead of multiplying per macroblock. The frame and field offsets follow
// raster order, the pair offsets follow MBAFF order, where two consecutive addresses form one
// vertical pair. Luma and chroma share the same pitch, and m_HeightInMbs must be the full frame
// height.
void H264VideoEncoder::InitMbOffsets() {
  if (m_pMbOffsets == nullptr) return;
  const int32_t P = m_LumaPitch;
  const int32_t W = m_WidthInMbs;
  const int32_t H = m_HeightInMbs;
  const int32_t p0 = m_pCurrentFrame != nullptr ? m_pCurrentFrame->m_fieldParity[0] : 0;
  const int32_t p1 = m_pCurrentFrame != nullptr ? m_pCurrentFrame->m_fieldParity[1] : 1;
  int32_t frameY = 0, frameUV = 0, fieldY = p0 * P, fieldUV = p0 * P;
  int32_t pairFrameY = 0, pairFrameUV = 0, pairFieldY = 0, pairFieldUV = 0;
  for (int32_t r = 0; r < H; ++r) {
    for (int32_t x = 0; x < W; ++x) {
      const int32_t i = r * W + x;
      MbOffsetRecord& rec = m_pMbOffsets[i];
      rec.lumaFrame = frameY;
      rec.lumaField = fieldY;
      rec.lumaPairFrame = pairFrameY;
      rec.lumaPairField = pairFieldY;
      rec.chromaFrame = frameUV;
      rec.chromaField = fieldUV;
      rec.chromaPairFrame = pairFrameUV;
      rec.chromaPairField = pairFieldUV;
      frameY += 16;
      fieldY += 16;
      frameUV += 8;
      fieldUV += 8;
      // An even address steps down to its partner, an odd one goes back up and right to the next
      // pair. Luma frame offsets run 0, 16 * P, 16; field offsets run 0, P, 16, as the partner
      // starts on the next line.
      if ((i & 1) == 0) {
        pairFrameY += 16 * P;
        pairFrameUV += 8 * P;
        pairFieldY += P;
        pairFieldUV += P;
      } else {
        pairFrameY += 16 - 16 * P;
        pairFrameUV += 8 - 8 * P;
        pairFieldY += 16 - P;
        pairFieldUV += 8 - P;
      }
    }
    frameY += 16 * P - 16 * W;
    frameUV += 8 * P - 8 * W;
    // Field rows skip the other parity's lines, so 16 field lines span 32 * P.
    fieldY += 32 * P - 16 * W;
    fieldUV += 16 * P - 8 * W;
    if (r == H / 2 - 1) fieldY = fieldUV = p1 * P;  // the second field starts on its own parity line
    // A row of W pairs uses 2 * W addresses, so the pair offsets wrap only after every second
    // pass, moving down 32 luma lines.
    if (r & 1) {
      pairFrameY += (2 * P - W) * 16;
      pairFieldY += (2 * P - W) * 16;
      pairFrameUV += (2 * P - W) * 8;
      pairFieldUV += (2 * P - W) * 8;
    }
  }
  InitMbEdgeDistances();
}

// Each field of a pair has its own top and bottom edge, so the rows restart at the second field's
// addresses. This needs the full height and an allocated m_pMbOffsets.
void H264VideoEncoder::InitMbEdgeDistances() {
  const int32_t W = m_WidthInMbs;
  const bool fieldPair = CurrentIsFieldPair();
  const int32_t R = fieldPair ? m_HeightInMbs / 2 : m_HeightInMbs;
  // Both fields' addresses get the distances, whichever the coder reads.
  for (int32_t field = 0; field < (fieldPair ? 2 : 1); ++field) {
    for (int32_t y = 0; y < R; ++y) {
      for (int32_t x = 0; x < W; ++x) {
        uint8_t* edge = m_pMbOffsets[field * R * W + y * W + x].edge;
        edge[0] = x == 0 ? 16 : 31;
        edge[1] = x == W - 1 ? 16 : 31;
        edge[2] = y == 0 ? 16 : 31;
        edge[3] = y == R - 1 ? 16 : 31;
      }
    }
  }
}

void H264VideoEncoder::PadReferenceBorders() {
  H264EncoderFrame* f = m_pReconFrame != nullptr ? m_pReconFrame : m_pCurrentFrame;
  // The loop filter's rows may have extended the borders as they became final.
  const bool padded = m_bBordersPaddedInPass != 0;
  // Cleared even when no padding follows, so the flag never carries over to the next picture.
  m_bBordersPaddedInPass = 0;
  if (m_RefKind != 0 && !padded && f != nullptr && f->m_pY != nullptr) {
    const int32_t P = f->m_pitch;
    const int32_t W = m_WidthInMbs;
    const int32_t H = m_HeightInMbs;
    switch (f->m_picStructCoded) {
      case PICSTRUCT_FRAME:
        ExpandPlaneBorder(kLumaBorder, f->m_pY, 16 * W, 16 * H, P);
        ExpandPlaneBorder(kChromaBorder, f->m_pU, 8 * W, 8 * H, P);
        ExpandPlaneBorder(kChromaBorder, f->m_pV, 8 * W, 8 * H, P);
        break;
      // The height is halved here, so 16 * H counts the lines of one field. The doubled pitch
      // keeps to the parity of the current field and leaves the other field's lines alone.
      case PICSTRUCT_TOP_FIELD: {
        const int32_t b = f->m_fieldParity[m_FieldIndex & 1] * P;
        ExpandPlaneBorder(kLumaBorder, f->m_pY + b, 16 * W, 16 * H, 2 * P);
        ExpandPlaneBorder(kChromaBorder, f->m_pU + b, 8 * W, 8 * H, 2 * P);
        ExpandPlaneBorder(kChromaBorder, f->m_pV + b, 8 * W, 8 * H, 2 * P);
        break;
      }
      // Each parity is extended from its own edge lines, so field references see no samples of the
      // other parity. H is the full height: 68 rows give 8 * 68 = 544 luma lines per parity.
      case PICSTRUCT_MBAFF:
        for (int32_t b = 0; b < 2; ++b) {
          ExpandPlaneBorder(kLumaBorder, f->m_pY + b * P, 16 * W, 8 * H, 2 * P);
          ExpandPlaneBorder(kChromaBorder, f->m_pU + b * P, 8 * W, 4 * H, 2 * P);
          ExpandPlaneBorder(kChromaBorder, f->m_pV + b * P, 8 * W, 4 * H, 2 * P);
        }
        break;
      default:
        break;
    }
  }
  // Stands outside the reference check because non-reference pictures also had their height
  // halved. Doubling restores the exact value only if the full height was even.
  if (CurrentIsFieldPair() && m_FieldIndex == 1) m_HeightInMbs *= 2;
}

}  // namespace SWE
