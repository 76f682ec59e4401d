// Reference picture numbers, initial reference lists, temporal scale factors
// and decoded reference picture marking.
#include "sequence/H264VideoEncoder.h"

#include <cstring>

namespace SWE {
namespace {

constexpr int32_t kMaxEntries = 32;

int32_t Smaller(int32_t a, int32_t b) { return a < b ? a : b; }
int32_t Clip3(int32_t lo, int32_t hi, int32_t v) { return v < lo ? lo : (v > hi ? hi : v); }

bool BothShortTerm(const H264EncoderFrame* f) { return f->m_bShortTerm[0] && f->m_bShortTerm[1]; }
bool BothLongTerm(const H264EncoderFrame* f) { return f->m_bLongTerm[0] && f->m_bLongTerm[1]; }
int32_t FramePoc(const H264EncoderFrame* f) { return Smaller(f->m_poc[0], f->m_poc[1]); }

// POC of the short-term fields of a frame: the smaller when both are marked.
int32_t ShortTermPoc(const H264EncoderFrame* f) {
  // With one field marked, the other field's count must not decide the order.
  if (BothShortTerm(f)) return FramePoc(f);
  return f->m_bShortTerm[0] ? f->m_poc[0] : f->m_poc[1];
}

int32_t LongTermKey(const H264EncoderFrame* f, bool field) {
  if (!field || BothLongTerm(f)) return Smaller(f->m_longTermPicNum[0], f->m_longTermPicNum[1]);
  return f->m_longTermPicNum[0];
}

// A list of frames kept in order by a key while they are inserted: a new
// frame goes before an existing one of equal key.
struct SortedFrames {
  H264EncoderFrame* frames[kMaxEntries + 1] = {};
  int32_t keys[kMaxEntries + 1] = {};
  int32_t count = 0;
  // Finds the slot by a strict comparison, then shifts the tail up by one. Descending keys 8, 6, 4
  // and a new 6 stop at index 1, ahead of the old 6. A frame beyond the 32nd is dropped.
  void Insert(H264EncoderFrame* f, int32_t key, bool descending) {
    if (count >= kMaxEntries) return;
    int32_t at = 0;
    while (at < count && (descending ? keys[at] > key : keys[at] < key)) ++at;
    for (int32_t i = count; i > at; --i) {
      frames[i] = frames[i - 1];
      keys[i] = keys[i - 1];
    }
    frames[at] = f;
    keys[at] = key;
    ++count;
  }
};

// Null entries mark the end of a list for the loops below, so leftovers of an earlier slice must
// go.
void ClearList(H264RefPicList& list) {
  for (int32_t i = 0; i < 33; ++i) {
    list.m_RefPicList[i] = nullptr;
    list.m_Prediction[i] = 0;
    list.m_POC[i] = 0;
  }
}

int32_t Append(H264RefPicList& list, int32_t at, const SortedFrames& part) {
  for (int32_t i = 0; i < part.count && at < kMaxEntries; ++i) list.m_RefPicList[at++] = part.frames[i];
  return at;
}

// Whether the field of the given parity of a listed frame is a reference of
// the wanted kind; a frame-viewed frame counts only with both fields.
bool FieldIsRef(const H264EncoderFrame* f, int32_t parity, bool longTerm) {
  const uint8_t* flags = longTerm ? f->m_bLongTerm : f->m_bShortTerm;
  if (f->m_picStructRef >= PICSTRUCT_FRAME) return flags[0] && flags[1];
  return flags[f->FieldOfRefId(static_cast<uint8_t>(parity))] != 0;
}

// Splits frames[from, to) into fields, alternating parity p and 1 - p.
int32_t SplitFields(H264EncoderFrame* const* frames, int32_t from, int32_t to, int32_t p, bool longTerm,
                    H264EncoderFrame** outFrames, uint8_t* outParity, int32_t at) {
  // Each parity has its own cursor, so a frame lacking one field is passed over for that parity
  // and still gives the other. With p = 0, frame A holding just its parity-0 field and frame B
  // both, the result is A0, B1, B0.
  int32_t cursor[2] = {from, from};  // [0] parity p, [1] the other parity
  int32_t want = 0;
  for (;;) {
    const int32_t parity[2] = {p, 1 - p};
    int32_t found[2] = {-1, -1};
    for (int32_t k = 0; k < 2; ++k) {
      int32_t i = cursor[k];
      while (i < to && !FieldIsRef(frames[i], parity[k], longTerm)) ++i;
      found[k] = i < to ? i : -1;
    }
    if (found[0] < 0 && found[1] < 0) break;
    int32_t k = want;
    // Once a parity has run out, the remaining fields of the other follow in frame order.
    if (found[k] < 0) k = 1 - k;
    if (at >= kMaxEntries) break;
    outFrames[at] = frames[found[k]];
    outParity[at] = static_cast<uint8_t>(parity[k]);
    ++at;
    cursor[k] = found[k] + 1;
    want = 1 - k;
  }
  return at;
}

// Frame list to field list for the field of parity p; returns the short-term
// and long-term field counts.
void BuildFieldRefPicList(H264RefPicList& list, int32_t p, int32_t* shortCount, int32_t* longCount) {
  H264EncoderFrame* frames[kMaxEntries + 1] = {};
  int32_t n = 0;
  while (n < kMaxEntries && list.m_RefPicList[n] != nullptr) {
    frames[n] = list.m_RefPicList[n];
    ++n;
  }
  // The frame list has its short-term frames in front; the two spans are split separately, so the
  // long-term part starts again with parity p.
  int32_t shortEnd = 0;
  while (shortEnd < n && frames[shortEnd]->IsShortTermRef()) ++shortEnd;
  H264EncoderFrame* outFrames[kMaxEntries + 1] = {};
  uint8_t outParity[kMaxEntries + 1] = {};
  const int32_t s = SplitFields(frames, 0, shortEnd, p, false, outFrames, outParity, 0);
  const int32_t total = SplitFields(frames, shortEnd, n, p, true, outFrames, outParity, s);
  for (int32_t i = 0; i < kMaxEntries; ++i) {
    list.m_RefPicList[i] = i < total ? outFrames[i] : nullptr;
    list.m_Prediction[i] = i < total ? outParity[i] : 255;
  }
  list.m_RefPicList[32] = nullptr;
  *shortCount = s;
  *longCount = total - s;
}

int32_t EntryPoc(const H264RefPicList& list, int32_t i, bool field) {
  const H264EncoderFrame* f = list.m_RefPicList[i];
  if (!field) return FramePoc(f);
  return f->m_poc[f->FieldOfRefId(list.m_Prediction[i])];
}

bool EntryIsLongTerm(const H264RefPicList& list, int32_t i, bool field) {
  const H264EncoderFrame* f = list.m_RefPicList[i];
  if (!field) return BothLongTerm(f);
  return f->m_bLongTerm[f->FieldOfRefId(list.m_Prediction[i])] != 0;
}

// DistScaleFactor and the implicit weight factor for one POC triple.
void ScaleFactors(int32_t cur, int32_t poc0, int32_t poc1, bool longTerm, int32_t* implicitWeight,
                  int32_t* temporalDirect) {
  // Neutral values: 128 >> 2 is 32, an equal share of 64 for both references, and 256 is a factor
  // of one in 1/256 units.
  if (poc1 - poc0 == 0 || longTerm) {
    *implicitWeight = 128;
    *temporalDirect = 256;
    return;
  }
  const int32_t dsf = TemporalDirectScale(cur, poc0, poc1, false);
  *temporalDirect = dsf;
  // The standard keeps the implicit weights while DistScaleFactor >> 2 lies
  // in -64..128 (DistScaleFactor -256..515).
  *implicitWeight = (dsf >> 2) >= -64 && (dsf >> 2) <= 128 ? dsf : 128;
}

}  // namespace

// Ratio of two distances from the list-0 reference, to the current picture and to the list-1
// reference, in 1/256 units. Counts 4, 0 and 8 give td 8, tb 4, tx 16388 / 8 = 2048 and (8192 +
// 32) >> 6 = 128, one half.
int32_t TemporalDirectScale(int32_t currentPoc, int32_t poc0, int32_t poc1, bool longTerm) {
  if (poc1 - poc0 == 0 || longTerm) return 256;
  // Clipping cannot turn a nonzero difference into 0, so after the early return the division below
  // is defined.
  const int32_t td = Clip3(-128, 127, poc1 - poc0);
  const int32_t tb = Clip3(-128, 127, currentPoc - poc0);
  const int32_t half = td / 2;
  const int32_t tx = (16384 + (half < 0 ? -half : half)) / td;
  return Clip3(-1024, 1023, (tb * tx + 32) >> 6);
}

void ComputeDistScaleFactors(H264EncoderThreadPrivateSlice* slice, const H264RefPicListPair& lists, int32_t curPoc,
                             bool field) {
  const H264RefPicList& l0 = lists.m_RefPicList0;
  const H264RefPicList& l1 = lists.m_RefPicList1;
  const int32_t poc1 = EntryPoc(l1, 0, field);
  // Entries outside the active part get neutral factors rather than keep those of the previous
  // slice.
  for (int32_t i = 0; i < kMaxEntries; ++i) {
    slice->m_implicitWeightDSF[i] = 128;
    slice->m_temporalDirectDSF[i] = 256;
  }
  for (int32_t i = 0; i < slice->m_NumRefIdxActive[0] && i < kMaxEntries && l0.m_RefPicList[i] != nullptr; ++i)
    ScaleFactors(curPoc, EntryPoc(l0, i, field), poc1, EntryIsLongTerm(l0, i, field),
                 &slice->m_implicitWeightDSF[i], &slice->m_temporalDirectDSF[i]);
}

// Refreshes the numbers by which InitRefPicLists sorts, so it belongs after the slice header has
// its frame_num and before the lists are built. frame_num starts again at 0 after maxFrameNum - 1,
// hence the numbers are taken relative to the current picture.
void H264VideoEncoder::UpdateRefPicNums() {
  const int32_t maxFrameNum = 1 << m_SeqParams.log2_max_frame_num;
  const H264EncoderFrame* cur = m_pCurrentFrame;
  int32_t structure = PICSTRUCT_FRAME;
  if (cur != nullptr)
    structure = cur->m_picStructCoded >= PICSTRUCT_FRAME ? cur->m_picStructCoded : cur->m_fieldParity[m_FieldIndex & 1];
  for (H264EncoderFrame* f = m_DecodedFrameList.Head(); f != nullptr; f = f->m_pNext) {
    f->UpdateFrameNumWrap(m_SliceHeader.frame_num, maxFrameNum, structure);
    f->UpdateLongTermPicNum(structure);
  }
}

// Sorts reference frames by number or order count, splits them into fields for a field slice, then
// fills in order counts, active counts, scale factors and the per-macroblock copies.
// SetSliceHeaderParameters has to run earlier: it would put the default active counts back.
Status H264VideoEncoder::InitRefPicLists(H264EncoderThreadPrivateSlice* slice, H264RefPicListPair* lists,
                                         const H264SliceHeader& header) {
  slice->m_NumRefsInL0List = slice->m_NumRefsInL1List = 0;
  const int32_t type = slice->m_SliceType;
  if (type == 2 || type == 4) return SWE_OK;
  int32_t shortTerm = 0, longTerm = 0;
  m_DecodedFrameList.CountReferenceFrames(&shortTerm, &longTerm);
  if (shortTerm + longTerm == 0) return SWE_BAD_REFERENCE;

  const bool field = header.field_pic_flag != 0;
  const H264EncoderFrame* cur = m_pCurrentFrame;
  const int32_t curPoc = field ? cur->m_poc[m_FieldIndex & 1] : FramePoc(cur);
  H264RefPicList& l0 = lists->m_RefPicList0;
  H264RefPicList& l1 = lists->m_RefPicList1;
  ClearList(l0);
  ClearList(l1);
  bool oneSided = false;

  // P and SP slices: short-term frames by falling number, so the most recent comes first, then
  // long-term frames by rising number.
  if (type == 0 || type == 3) {
    SortedFrames shortList, longList;
    for (H264EncoderFrame* f = m_DecodedFrameList.Head(); f != nullptr; f = f->m_pNext) {
      if (!field) {
        if (BothShortTerm(f))
          shortList.Insert(f, f->GetPicNum(0, 0), true);
        else if (BothLongTerm(f))
          longList.Insert(f, Smaller(f->m_longTermPicNum[0], f->m_longTermPicNum[1]), false);
      } else {
        // A single marked field is enough here, so the first field of the current frame can serve
        // the second.
        if (f->IsShortTermRef())
          shortList.Insert(f, f->m_frameNumWrap, true);
        else if (f->IsLongTermRef())
          longList.Insert(f, LongTermKey(f, true), false);
      }
    }
    int32_t n = Append(l0, 0, shortList);
    n = Append(l0, n, longList);
    slice->m_NumRefsInL0List = n;
  } else {
    // B slices: list 0 takes earlier pictures nearest first, then later ones nearest first; list 1
    // takes the two groups the other way round. At count 4 with references 0, 2, 6 and 8, list 0
    // is 2, 0, 6, 8 and list 1 is 6, 8, 2, 0.
    SortedFrames before, after, longList;
    for (H264EncoderFrame* f = m_DecodedFrameList.Head(); f != nullptr; f = f->m_pNext) {
      const bool shortRef = field ? f->IsShortTermRef() : BothShortTerm(f);
      const bool longRef = field ? (!f->IsShortTermRef() && f->IsLongTermRef()) : BothLongTerm(f);
      if (shortRef) {
        const int32_t poc = field ? ShortTermPoc(f) : FramePoc(f);
        if (poc < curPoc)
          before.Insert(f, poc, true);
        else
          after.Insert(f, poc, false);
      } else if (longRef) {
        longList.Insert(f, LongTermKey(f, field), false);
      }
    }
    int32_t n = Append(l0, 0, before);
    n = Append(l0, n, after);
    Append(l0, n, longList);
    n = Append(l1, 0, after);
    n = Append(l1, n, before);
    const int32_t total = Append(l1, n, longList);
    // With one group empty both lists come out the same; swapping the first two entries gives list
    // 1 a different first reference. Field slices do this after the split, on the final field
    // order.
    oneSided = before.count == 0 || after.count == 0;
    if (!field && oneSided && total > 1) {
      H264EncoderFrame* t = l1.m_RefPicList[0];
      l1.m_RefPicList[0] = l1.m_RefPicList[1];
      l1.m_RefPicList[1] = t;
    }
    // Both lists hold the earlier and the later pictures, but these counts take just the leading
    // group of each.
    slice->m_NumRefsInL0List = before.count;
    slice->m_NumRefsInL1List = after.count;
    slice->m_NumRefsInLTList = longList.count;
  }

  if (field) {
    const int32_t parity = header.bottom_field_flag;
    int32_t s0 = 0, lt0 = 0;
    BuildFieldRefPicList(l0, parity, &s0, &lt0);
    if (type == 1) {
      int32_t s1 = 0, lt1 = 0;
      BuildFieldRefPicList(l1, parity, &s1, &lt1);
      int32_t n1 = 0;
      while (n1 < kMaxEntries && l1.m_RefPicList[n1] != nullptr) ++n1;
      // The swap on finished fields, parities included: list 0 starting A0, A1 makes list 1 start
      // A1, A0.
      if (oneSided && n1 > 1) {
        l1.m_RefPicList[0] = l0.m_RefPicList[1];
        l1.m_Prediction[0] = l0.m_Prediction[1];
        l1.m_RefPicList[1] = l0.m_RefPicList[0];
        l1.m_Prediction[1] = l0.m_Prediction[0];
      }
      slice->m_NumRefsInL0List = s0 + lt0;
      slice->m_NumRefsInL1List = s1 + lt0;
    }
  } else {
    for (int32_t i = 0; i < kMaxEntries; ++i) l0.m_Prediction[i] = 0;
    if (type == 1) {
      for (int32_t i = 0; i < kMaxEntries; ++i) l1.m_Prediction[i] = 0;
      slice->m_NumRefsInL0List += slice->m_NumRefsInLTList;
      slice->m_NumRefsInL1List += slice->m_NumRefsInLTList;
    }
  }

  // The encoder sends no reordering commands, so the initial lists stand.
  // Every entry carries its order count, also where the active part of list
  // 1 holds only earlier pictures (B pictures that wait for no later one):
  // the implicit weights and the temporal direct look-ups read it.
  for (int32_t i = 0; i < kMaxEntries && l0.m_RefPicList[i] != nullptr; ++i) l0.m_POC[i] = EntryPoc(l0, i, field);
  for (int32_t i = 0; i < kMaxEntries && l1.m_RefPicList[i] != nullptr; ++i) l1.m_POC[i] = EntryPoc(l1, i, field);

  // The slice header codes this count minus one, so it is at least 1; with no later picture, list
  // 1 still uses its first entry.
  slice->m_NumRefIdxActive[0] = slice->m_NumRefsInL0List > 0 ? slice->m_NumRefsInL0List : 1;
  slice->m_NumRefIdxActive[1] = slice->m_NumRefsInL1List > 0 ? slice->m_NumRefsInL1List : 1;
  // Set where a count differs from the picture parameter set, whose defaults a decoder would
  // otherwise assume.
  slice->m_NumRefIdxOverride = (slice->m_NumRefIdxActive[0] != m_PicParams.num_ref_idx_l0_default_active ||
                                slice->m_NumRefIdxActive[1] != m_PicParams.num_ref_idx_l1_default_active)
                                   ? 1 : 0;

  if (type == 1 && l1.m_RefPicList[0] != nullptr) ComputeDistScaleFactors(slice, *lists, curPoc, field);

  if (cur->m_picStructCoded != PICSTRUCT_MBAFF) {
    // Outside MBAFF the copies are the same, so a look-up may use any index.
    for (H264RefPicListPair& copy : slice->m_mbRefLists) copy = *lists;
  } else {
    // Frame macroblocks use the frame lists; field macroblocks each frame
    // entry as its two fields, the same parity first.
    slice->m_mbRefLists[0] = slice->m_mbRefLists[1] = *lists;
    // Copies 2 and 3 are for field macroblocks of parity 0 and 1. Frame entry 3 becomes entries 6
    // and 7, which in copy 3 have parity 1, then 0; 16 frames fill the 32 entries.
    for (int32_t l = 0; l < 2; ++l) {
      const H264RefPicList& src = l == 0 ? lists->m_RefPicList0 : lists->m_RefPicList1;
      for (int32_t copy = 0; copy < 2; ++copy) {
        H264RefPicList& dst = l == 0 ? slice->m_mbRefLists[2 + copy].m_RefPicList0
                                     : slice->m_mbRefLists[2 + copy].m_RefPicList1;
        ClearList(dst);
        for (int32_t i = 0; i < 16; ++i) {
          dst.m_RefPicList[2 * i] = dst.m_RefPicList[2 * i + 1] = src.m_RefPicList[i];
          dst.m_Prediction[2 * i] = static_cast<uint8_t>(copy);
          dst.m_Prediction[2 * i + 1] = static_cast<uint8_t>(1 - copy);
          dst.m_POC[2 * i] = dst.m_POC[2 * i + 1] = src.m_POC[i];
        }
      }
    }
  }
  return SWE_OK;
}

// Marks the current picture as a reference, after making room for it. It does not test whether the
// picture is meant as one, so the caller has to leave the call out for a picture that is not to be
// referred to.
Status H264VideoEncoder::MarkDecodedRefPictures() {
  H264EncoderFrame* cur = m_pCurrentFrame;
  if (cur == nullptr) return SWE_NULL_POINTER;
  const int32_t f = m_FieldIndex & 1;
  // An IDR picture: older references end here, before the current picture gets its own mark.
  if (m_RefKind == 2) {
    m_DecodedFrameList.UnmarkAllReferences();
    m_DecodedFrameList.AgeIdrEpochs(cur);
    // Returns early so that the short-term marks below are not added to a long-term picture.
    if (m_SliceHeader.long_term_reference_flag) {
      cur->MarkLongTerm(f);
      cur->m_longTermFrameIdx = 0;
      m_maxLongTermFrameIdx = 0;
      return SWE_OK;
    }
    m_maxLongTermFrameIdx = -1;
  } else if (f == 0) {
    // Sliding window; a second field never triggers it.
    int32_t shortTerm = 0, longTerm = 0;
    m_DecodedFrameList.CountReferenceFrames(&shortTerm, &longTerm);
    // The current picture is not marked yet, hence >=: with num_ref_frames 2 and two references
    // held, room is needed before it joins them.
    if (shortTerm + longTerm >= m_SeqParams.num_ref_frames) m_DecodedFrameList.SlidingWindowUnmark();
  }
  if (cur->m_picStructRef >= PICSTRUCT_FRAME)
    cur->m_bShortTerm[0] = cur->m_bShortTerm[1] = 1;
  else
    cur->m_bShortTerm[f] = 1;
  return SWE_OK;
}

}  // namespace SWE
