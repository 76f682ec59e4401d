#pragma once
// The pending-error slots of the filter and the output pin: an error met deep
// inside streaming is stored and a sentinel travels up the call chain in its
// place; the streaming entry point then turns the sentinel back into the
// stored error. The slots are written on engine and worker threads and read
// on the streaming thread, so they are guarded.
#include <windows.h>

#include "CritSec.h"

constexpr HRESULT E_ABORTED_BY_DOWNSTREAM_FILTER = static_cast<HRESULT>(0xFEDCBA98);
constexpr HRESULT E_ABORTED_BY_THIS_FILTER = static_cast<HRESULT>(0xFEDCBA97);

class PendingErrorSlots {
 public:
  // Store a downstream error: E_ABORTED_BY_DOWNSTREAM_FILTER when nonzero, else S_OK.
  HRESULT StorePending(HRESULT hr);
  // Store an error of this filter: E_ABORTED_BY_THIS_FILTER when nonzero, else S_OK.
  HRESULT StoreAbort(HRESULT hr);
  // Reads both slots and clears them in one step.
  void Take(HRESULT* pending, HRESULT* abort);
  void Clear();

 private:
  CCritSec m_lock;
  HRESULT m_pending = S_OK;
  HRESULT m_abort = S_OK;
};
