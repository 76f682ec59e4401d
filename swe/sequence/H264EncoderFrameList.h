#pragma once
#include "sequence/H264EncoderFrame.h"
#include "base/Sync.h"

namespace SWE {

// A doubly linked list of frames with its own lock: the encoder keeps an
// input list (loaded and free frames) and a decoded-picture-buffer list.
class H264EncoderFrameList {
 public:
  H264EncoderFrameList() = default;
  H264EncoderFrameList(const H264EncoderFrameList&) = delete;
  H264EncoderFrameList& operator=(const H264EncoderFrameList&) = delete;
  // Deletes every frame of the list.
  virtual ~H264EncoderFrameList();

  // A free frame, or a new one made for allocSize, with the input picture
  // loaded; null when no frame can be had or the picture cannot be loaded
  // (then *loadStatus, when given, holds the load failure and the frame
  // stays free).
  H264EncoderFrame* InsertFrame(const H264PictureDescriptor* input, FrameSize picSize, FrameSize allocSize,
                                Status* loadStatus = nullptr);
  // As InsertFrame, with only the picture's margins set: the caller writes
  // the picture into the frame.
  H264EncoderFrame* InsertFrameToFill(FrameSize picSize, FrameSize allocSize);
  // A free frame, or a new one made for allocSize (null when none can be
  // had), taken for a picture to be loaded into it: neither free nor
  // waiting to be coded.
  H264EncoderFrame* TakeFrame(FrameSize allocSize);
  // The first coded frame not used for reference after the current one,
  // round the list; it becomes current. Takes no lock.
  H264EncoderFrame* FindReusableFrame();
  void RemoveFrame(H264EncoderFrame* frame);
  void InsertAfterCurrent(H264EncoderFrame* frame);
  H264EncoderFrame* FindNextToEncode(H264EncoderFrameList* dpb, int32_t minLaterRefs);
  H264EncoderFrame* FindLastInDisplayOrder();
  int32_t CountLaterShortTermFrames(int32_t poc) const;
  void AgeIdrEpochs(const H264EncoderFrame* except);
  // Reference marking; none of these takes the list lock.
  void CountReferenceFrames(int32_t* shortTerm, int32_t* longTerm) const;
  void UnmarkAllReferences();
  void SlidingWindowUnmark();

  H264EncoderFrame* Head() const { return m_pHead; }
  H264EncoderFrame* Tail() const { return m_pTail; }
  H264EncoderFrame* Current() const { return m_pCurrent; }

 private:
  H264EncoderFrame* m_pHead = nullptr;
  H264EncoderFrame* m_pTail = nullptr;
  H264EncoderFrame* m_pCurrent = nullptr;
  Mutex m_mutex;
};

}  // namespace SWE
