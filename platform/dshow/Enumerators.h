/*
 * Declares two COM cursors of the same shape, each keeping its source object, a position in that
 * object's list and a version number. By the COM enumerator contract, Next and Skip move the
 * position, Reset returns it to the start, and Clone yields a separate enumerator at the same
 * place.
 */
#pragma once
// Enumerators over a filter's pins and a pin's preferred media types.
#include <windows.h>
#include <strmif.h>

class CBaseFilter;
class CBasePin;

class CEnumPins : public IEnumPins {
 public:
  explicit CEnumPins(CBaseFilter* filter, int position = 0);
  virtual ~CEnumPins();

  STDMETHODIMP QueryInterface(REFIID iid, void** ppv) override;
  STDMETHODIMP_(ULONG) AddRef() override;
  STDMETHODIMP_(ULONG) Release() override;
  STDMETHODIMP Next(ULONG count, IPin** pins, ULONG* fetched) override;
  STDMETHODIMP Skip(ULONG count) override;
  STDMETHODIMP Reset() override;
  STDMETHODIMP Clone(IEnumPins** clone) override;

 private:
  // The count starts at 1, so whoever constructs the enumerator already owns a reference and ends
  // it with Release.
  volatile LONG m_cRef = 1;
  CBaseFilter* m_pFilter;  // referenced
  int m_Position;
  LONG m_Version;
};

class CEnumMediaTypes : public IEnumMediaTypes {
 public:
  explicit CEnumMediaTypes(CBasePin* pin, int position = 0);
  virtual ~CEnumMediaTypes();

  STDMETHODIMP QueryInterface(REFIID iid, void** ppv) override;
  STDMETHODIMP_(ULONG) AddRef() override;
  STDMETHODIMP_(ULONG) Release() override;
  STDMETHODIMP Next(ULONG count, AM_MEDIA_TYPE** types, ULONG* fetched) override;
  STDMETHODIMP Skip(ULONG count) override;
  STDMETHODIMP Reset() override;
  STDMETHODIMP Clone(IEnumMediaTypes** clone) override;

 private:
  volatile LONG m_cRef = 1;
  CBasePin* m_pPin;  // referenced
  int m_Position;
  LONG m_Version;
};
