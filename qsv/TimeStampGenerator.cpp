/*
 * Turns queued input timestamps into output timestamps at the converter's target rate. Push fills
 * the ring, and NextOutputTime asks the converter about the current input interval, drops or
 * repeats entries to fit, and keeps output times from overlapping. One mutex guards the ring, the
 * converter and the position.
 */
#include "TimeStampGenerator.h"

CTimeStampGenerator::CTimeStampGenerator(DWORD capacity) : m_ring(capacity) {}

void CTimeStampGenerator::Reset() {
  std::lock_guard<std::mutex> lock(m_lock);
  m_ring.Reset();
  m_converter.ResetOutputCount();
  m_inputPosition = 0;
  m_lastStop = 0;
}

void CTimeStampGenerator::SetRate(float targetRate, LONGLONG inputFrameDuration) {
  std::lock_guard<std::mutex> lock(m_lock);
  m_converter.SetRate(&targetRate, inputFrameDuration);
}

bool CTimeStampGenerator::Push(const TimeStampEntry& entry) {
  std::lock_guard<std::mutex> lock(m_lock);
  if (!m_ring.IsAllocated() || m_ring.IsFull()) return false;
  m_ring.Push(entry);
  return true;
}

bool CTimeStampGenerator::Reserve(DWORD capacity) {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_ring.Reserve(capacity);
}

LONG CTimeStampGenerator::Count() {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_ring.Count();
}

DWORD CTimeStampGenerator::Capacity() {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_ring.Capacity();
}

// Takes copies, so the converter cannot change the caller's interval. Like Advance, it runs with
// m_lock already held and must not lock again.
LONG CTimeStampGenerator::Verdict(LONGLONG intervalStart, LONGLONG intervalStop) const {
  return m_converter.GetNextOutput(&intervalStart, &intervalStop, nullptr, nullptr);
}

TimeStampEntry CTimeStampGenerator::Advance(LONGLONG* t) {
  // Moves the interval one input on: with a duration of 400000, position 0 and t 400000 become
  // 400000 and 800000.
  m_inputPosition = *t;
  *t += m_converter.m_rtInputFrameDuration;
  return m_ring.Pop();
}

TimeStampEntry CTimeStampGenerator::NextOutputTime() {
  std::lock_guard<std::mutex> lock(m_lock);
  if (!m_ring.IsAllocated()) return TimeStampEntry();
  const LONGLONG inputDuration = m_converter.m_rtInputFrameDuration;
  LONGLONG t = m_inputPosition + inputDuration;
  LONG verdict = Verdict(m_inputPosition, t);
  // Inputs that produce no output frame are skipped, keeping the newest.
  while (verdict == RATE_SLOT_NONE && m_ring.Count() > 1) {
    Advance(&t);
    verdict = Verdict(m_inputPosition, t);
  }
  TimeStampEntry* current = m_ring.Front();
  TimeStampEntry out;
  out.start = current->start;
  out.stop = out.start + m_converter.m_rtOutputFrameDuration;
  // Keeps outputs in order: with a last stop of 500, an entry giving 300 to 450 becomes 500 to
  // 501.
  if (out.start < m_lastStop) {
    out.start = m_lastStop;
    if (out.stop <= out.start) out.stop = out.start + 1;
  }
  m_lastStop = out.stop;
  // A further output from the same input begins where this one ended.
  current->start = out.stop;
  ++m_converter.m_nOutputCount;
  // Asked again after the count has risen: an input with no further output is dropped now, unless
  // it is the last one queued.
  if (verdict != RATE_SLOT_EXTRA && m_ring.Count() > 1 && Verdict(m_inputPosition, t) == RATE_SLOT_NONE) Advance(&t);
  return out;
}
