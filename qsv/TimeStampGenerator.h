#pragma once
// Output times of the Quick Sync object: the input samples' times, pushed on
// the streaming thread, paired on the sync thread with the output frames of
// the frame-rate converter, so that output times follow the input times also
// when the encoder runs at another frame rate. One lock guards the ring and
// the converter: the two threads share them.
#include <windows.h>

#include <mutex>

#include "RateConverter.h"
#include "TimeStampRing.h"

class CTimeStampGenerator {
 public:
  explicit CTimeStampGenerator(DWORD capacity = 20);

  // Empty ring, output count and times 0.
  void Reset();
  void SetRate(float targetRate, LONGLONG inputFrameDuration);
  // False when the ring is full: the time is refused, never written over an
  // unconsumed one.
  bool Push(const TimeStampEntry& entry);
  // Grows the ring to the input allocator's buffer count (entries dropped).
  bool Reserve(DWORD capacity);
  // The times of the next output sample.
  TimeStampEntry NextOutputTime();

  LONG Count();
  DWORD Capacity();

 private:
  // Consumes the oldest entry of the input interval starting at *t.
  TimeStampEntry Advance(LONGLONG* t);
  LONG Verdict(LONGLONG intervalStart, LONGLONG intervalStop) const;

  std::mutex m_lock;
  CTimeStampRing m_ring;
  RateConverter m_converter;
  LONGLONG m_inputPosition = 0;  // start of the current input frame on the converter's time line
  LONGLONG m_lastStop = 0;       // stop of the last output sample
};
