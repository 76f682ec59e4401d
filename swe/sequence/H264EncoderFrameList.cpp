/*
 * Keeps frames in a doubly linked list and moves each through a cycle: taken, loaded, waiting to
 * be coded, coded, free again. The state lives in the frames themselves: picture type 255 marks
 * one that was taken but given no type yet, a typed uncoded frame is waiting, and a coded frame
 * without reference marks can be taken again. TakeFrame hands out frames, FindNextToEncode picks
 * the coding order, and the marking methods clear the references that keep a frame from reuse. The
 * marking methods, the counters and FindReusableFrame take no lock, so their callers must see to
 * exclusion.
 */
#include "sequence/H264EncoderFrameList.h"

#include "base/SweTrace.h"

namespace SWE {
namespace {

int32_t Larger(int32_t a, int32_t b) { return a > b ? a : b; }
int32_t Smaller(int32_t a, int32_t b) { return a < b ? a : b; }

// AgeIdrEpochs raises both fields together, so a larger age means an older IDR epoch. Picture
// order counts are compared only between frames of equal age.
int32_t Age(const H264EncoderFrame* f) { return Larger(f->m_idrAge[0], f->m_idrAge[1]); }
int32_t FramePoc(const H264EncoderFrame* f) { return Smaller(f->m_poc[0], f->m_poc[1]); }
bool Waiting(const H264EncoderFrame* f) { return f->m_ePictureType != 255 && !f->m_bCoded; }

}  // namespace

// Takes no lock, so no other thread may still use the list. The next pointer is read before the
// frame that holds it is deleted.
H264EncoderFrameList::~H264EncoderFrameList() {
  H264EncoderFrame* frame = m_pHead;
  while (frame != nullptr) {
    H264EncoderFrame* next = frame->m_pNext;
    delete frame;
    frame = next;
  }
  m_pHead = m_pTail = m_pCurrent = nullptr;
}

H264EncoderFrame* H264EncoderFrameList::InsertFrame(const H264PictureDescriptor* input, FrameSize picSize,
                                                    FrameSize allocSize, Status* loadStatus) {
  H264EncoderFrame* frame = TakeFrame(allocSize);
  if (frame == nullptr) return nullptr;
  frame->m_picWidth = picSize.width;
  frame->m_picHeight = picSize.height;
  // The picture is loaded outside the lock: a coding thread looking for its
  // next picture in this list does not wait for the copy.
  const Status status = frame->LoadPicture(input);
  if (loadStatus != nullptr) *loadStatus = status;
  MutexGuard guard(&m_mutex);
  if (status != SWE_OK) {
    // The frame holds no valid picture: it stays free instead of being coded.
    frame->m_bShortTerm[0] = frame->m_bShortTerm[1] = 0;
    // With its marks cleared and the coded flag set, the frame passes FindReusableFrame's test and
    // can be taken for a later picture.
    frame->m_bLongTerm[0] = frame->m_bLongTerm[1] = 0;
    frame->m_bCoded = 1;
    return nullptr;
  }
  frame->m_state = -1;
  return frame;
}

// The state becomes "loaded" before the caller has written any samples. A reused frame still has
// type 255 here, so FindNextToEncode passes over it until it is given a type.
H264EncoderFrame* H264EncoderFrameList::InsertFrameToFill(FrameSize picSize, FrameSize allocSize) {
  H264EncoderFrame* frame = TakeFrame(allocSize);
  if (frame == nullptr) return nullptr;
  frame->m_picWidth = picSize.width;
  frame->m_picHeight = picSize.height;
  frame->SetPictureMargins();
  MutexGuard guard(&m_mutex);
  frame->m_state = -1;
  return frame;
}

// allocSize matters only for a new frame; a reused one keeps the planes it has. The inner block
// releases the mutex before the slow allocation and before InsertAfterCurrent locks it again.
H264EncoderFrame* H264EncoderFrameList::TakeFrame(FrameSize allocSize) {
  {
    MutexGuard guard(&m_mutex);
    if (H264EncoderFrame* frame = FindReusableFrame()) {
      // Neither free nor waiting to be coded while its picture is loaded.
      frame->m_ePictureType = 255;
      frame->m_bCoded = 0;
      return frame;
    }
  }
  // A new frame is made outside the lock too (its planes are zeroed); it
  // joins the list neither free nor waiting.
  H264EncoderFrame* frame = new H264EncoderFrame();
  // The class's operator new is noexcept, so a failed allocation gives null here instead of
  // throwing.
  if (frame == nullptr) {
    Trace("\nH264EncoderFrameList::InsertFrame: MY_NEW(H264EncoderFrame) returned NULL!");
    return nullptr;
  }
  if (frame->Allocate(allocSize) != SWE_OK) {
    Trace("\nH264EncoderFrameList::InsertFrame: pFrm->allocate failed!");
    delete frame;
    return nullptr;
  }
  InsertAfterCurrent(frame);
  return frame;
}

// With frames A, B, C and B current, the order tried is C, A, B. The start frame is tested last,
// which also makes a list of one frame work.
H264EncoderFrame* H264EncoderFrameList::FindReusableFrame() {
  if (m_pHead == nullptr) return nullptr;
  H264EncoderFrame* start = m_pCurrent != nullptr ? m_pCurrent : m_pTail;
  H264EncoderFrame* frame = start;
  // From the frame after the current one round to the current one itself.
  do {
    frame = frame->m_pNext != nullptr ? frame->m_pNext : m_pHead;
    if (frame->m_bCoded && !frame->IsUsedForReference()) {
      m_pCurrent = frame;
      return frame;
    }
  } while (frame != start);
  return nullptr;
}

// Only unlinks: the frame is not deleted and its own links stay as they were, so it now belongs to
// the caller. The current frame goes back to the head so that it cannot point at the removed one.
void H264EncoderFrameList::RemoveFrame(H264EncoderFrame* frame) {
  if (frame == nullptr) return;
  MutexGuard guard(&m_mutex);
  if (frame->m_pPrev != nullptr)
    frame->m_pPrev->m_pNext = frame->m_pNext;
  else if (m_pHead == frame)
    m_pHead = frame->m_pNext;
  if (frame->m_pNext != nullptr)
    frame->m_pNext->m_pPrev = frame->m_pPrev;
  else if (m_pTail == frame)
    m_pTail = frame->m_pPrev;
  m_pCurrent = m_pHead;
}

// Does not move the current frame unless the list was empty. With A current, inserting B and then
// C gives A, C, B.
void H264EncoderFrameList::InsertAfterCurrent(H264EncoderFrame* frame) {
  if (frame == nullptr) return;
  MutexGuard guard(&m_mutex);
  if (m_pHead == nullptr) {
    frame->m_pPrev = frame->m_pNext = nullptr;
    m_pHead = m_pTail = m_pCurrent = frame;
    return;
  }
  H264EncoderFrame* after = m_pCurrent != nullptr ? m_pCurrent : m_pTail;
  frame->m_pPrev = after;
  frame->m_pNext = after->m_pNext;
  if (after->m_pNext != nullptr)
    after->m_pNext->m_pPrev = frame;
  else
    m_pTail = frame;
  after->m_pNext = frame;
}

int32_t H264EncoderFrameList::CountLaterShortTermFrames(int32_t poc) const {
  int32_t count = 0;
  for (const H264EncoderFrame* f = m_pHead; f != nullptr; f = f->m_pNext)
    if (f->IsShortTermRef() && FramePoc(f) > poc) ++count;
  return count;
}

// The oldest IDR epoch goes first, and within it the lowest picture order count: of (age 1, count
// 8), (age 0, count 0) and (age 1, count 4) the last is chosen. Null when nothing is ready.
H264EncoderFrame* H264EncoderFrameList::FindNextToEncode(H264EncoderFrameList* dpb, int32_t minLaterRefs) {
  MutexGuard guard(&m_mutex);
  H264EncoderFrame* best = nullptr;
  int32_t bestAge = 0;
  int32_t bestPoc = 0;
  for (H264EncoderFrame* f = m_pHead; f != nullptr; f = f->m_pNext) {
    if (!Waiting(f)) continue;
    // A type 2 picture is held back until dpb has at least minLaterRefs short-term references
    // displayed after it; without a dpb it is not chosen.
    if (f->m_ePictureType == 2) {
      const int32_t p = f->m_picStructRef < PICSTRUCT_FRAME ? f->m_poc[0] : FramePoc(f);
      if (dpb == nullptr || dpb->CountLaterShortTermFrames(p) < minLaterRefs) continue;
    }
    const int32_t age = Age(f);
    const int32_t poc = FramePoc(f);
    if (best == nullptr || age > bestAge || (age == bestAge && poc < bestPoc)) {
      best = f;
      bestAge = age;
      bestPoc = poc;
    }
  }
  return best;
}

// Mirrors FindNextToEncode but takes the highest count of the oldest epoch, and does not hold back
// type 2 pictures.
H264EncoderFrame* H264EncoderFrameList::FindLastInDisplayOrder() {
  MutexGuard guard(&m_mutex);
  H264EncoderFrame* best = nullptr;
  int32_t bestAge = 0;
  int32_t bestPoc = 0;
  for (H264EncoderFrame* f = m_pHead; f != nullptr; f = f->m_pNext) {
    if (!Waiting(f)) continue;
    const int32_t age = Age(f);
    const int32_t poc = FramePoc(f);
    if (best == nullptr || age > bestAge || (age == bestAge && poc > bestPoc)) {
      best = f;
      bestAge = age;
      bestPoc = poc;
    }
  }
  return best;
}

// Every frame but the given one moves one epoch back, so waiting pictures from before an IDR
// picture still sort ahead of it whatever their counts.
void H264EncoderFrameList::AgeIdrEpochs(const H264EncoderFrame* except) {
  MutexGuard guard(&m_mutex);
  for (H264EncoderFrame* f = m_pHead; f != nullptr; f = f->m_pNext) {
    if (f == except) continue;
    ++f->m_idrAge[0];
    ++f->m_idrAge[1];
  }
}

}  // namespace SWE

namespace SWE {

void H264EncoderFrameList::CountReferenceFrames(int32_t* shortTerm, int32_t* longTerm) const {
  int32_t s = 0, l = 0;
  for (const H264EncoderFrame* f = m_pHead; f != nullptr; f = f->m_pNext) {
    // A frame with one short-term and one long-term field counts once, as short-term.
    if (f->IsShortTermRef())
      ++s;
    else if (f->IsLongTermRef())
      ++l;
  }
  *shortTerm = s;
  *longTerm = l;
}

void H264EncoderFrameList::UnmarkAllReferences() {
  for (H264EncoderFrame* f = m_pHead; f != nullptr; f = f->m_pNext) {
    // Frames being loaded or still waiting to be coded keep their marks.
    if (f->m_ePictureType == 255 || !f->m_bCoded) continue;
    f->m_bShortTerm[0] = f->m_bShortTerm[1] = 0;
    f->m_bLongTerm[0] = f->m_bLongTerm[1] = 0;
  }
}

// Drops the short-term frame with the smallest m_frameNumWrap: of -2, 0 and 3 it is -2. The
// wrapped numbers must be brought up to date for the current picture beforehand. Both fields go
// together, and long-term marks stay.
void H264EncoderFrameList::SlidingWindowUnmark() {
  H264EncoderFrame* oldest = nullptr;
  for (H264EncoderFrame* f = m_pHead; f != nullptr; f = f->m_pNext)
    if (f->IsShortTermRef() && (oldest == nullptr || f->m_frameNumWrap < oldest->m_frameNumWrap)) oldest = f;
  if (oldest != nullptr) oldest->m_bShortTerm[0] = oldest->m_bShortTerm[1] = 0;
}

}  // namespace SWE
