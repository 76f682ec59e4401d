/*
 * Keeps two error codes under one lock. A store replaces the earlier code, even with S_OK, and
 * Take reads and empties both slots without letting a store in between.
 */
#include "PendingErrors.h"

HRESULT PendingErrorSlots::StorePending(HRESULT hr) {
  CAutoLock lock(&m_lock);
  m_pending = hr;
  return hr != 0 ? E_ABORTED_BY_DOWNSTREAM_FILTER : S_OK;
}

HRESULT PendingErrorSlots::StoreAbort(HRESULT hr) {
  CAutoLock lock(&m_lock);
  m_abort = hr;
  return hr != 0 ? E_ABORTED_BY_THIS_FILTER : S_OK;
}

void PendingErrorSlots::Take(HRESULT* pending, HRESULT* abort) {
  CAutoLock lock(&m_lock);
  *pending = m_pending;
  *abort = m_abort;
  m_pending = S_OK;
  m_abort = S_OK;
}

void PendingErrorSlots::Clear() {
  CAutoLock lock(&m_lock);
  m_pending = S_OK;
  m_abort = S_OK;
}
