/*
 * Stands in for a DirectShow sample in tests, with no media data behind it. Times and the
 * discontinuity flag live in public fields, which a test may set directly or through the
 * interface; the other methods give fixed answers.
 */
#pragma once
// An IMediaSample that holds only times, flags and a fixed byte block, for
// units that read or stamp samples.

#include <windows.h>
#include <strmif.h>
#include <vfwmsgs.h>

#include <vector>

class FakeMediaSample : public IMediaSample {
public:
    FakeMediaSample() = default;
    // The parameters hide the fields of the same name, so SetTime gets the addresses of the
    // arguments and copies them into the fields.
    FakeMediaSample(LONGLONG start, LONGLONG stop) { SetTime(&start, &stop); }

    bool timeSet = false;
    bool stopSet = false;
    LONGLONG start = 0, stop = 0;
    bool discontinuity = false;

    STDMETHODIMP QueryInterface(REFIID, void** out) override {
        if (out) *out = nullptr;
        return E_NOINTERFACE;
    }
    // References are not counted and Release never deletes, so the creator owns the object and
    // must keep it alive while pointers to it are in use.
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP GetPointer(BYTE**) override { return E_NOTIMPL; }
    STDMETHODIMP_(LONG) GetSize() override { return 0; }
    // Like the DirectShow sample: start alone gives VFW_S_NO_STOP_TIME.
    STDMETHODIMP GetTime(REFERENCE_TIME* s, REFERENCE_TIME* e) override {
        if (!timeSet) return VFW_E_SAMPLE_TIME_NOT_SET;
        *s = start;
        // Without a stop time the end is one unit after the start: a start of 100 gives 101. Both
        // pointers must be valid.
        if (!stopSet) {
            *e = start + 1;
            return VFW_S_NO_STOP_TIME;
        }
        *e = stop;
        return S_OK;
    }
    STDMETHODIMP SetTime(REFERENCE_TIME* s, REFERENCE_TIME* e) override {
        timeSet = s != nullptr;
        // A stop time counts only together with a start, so a null start clears both flags.
        stopSet = s && e;
        if (s) start = *s;
        if (e) stop = *e;
        return S_OK;
    }
    STDMETHODIMP IsSyncPoint() override { return S_FALSE; }
    STDMETHODIMP SetSyncPoint(BOOL) override { return S_OK; }
    STDMETHODIMP IsPreroll() override { return S_FALSE; }
    STDMETHODIMP SetPreroll(BOOL) override { return S_OK; }
    STDMETHODIMP_(LONG) GetActualDataLength() override { return 0; }
    STDMETHODIMP SetActualDataLength(LONG) override { return E_NOTIMPL; }
    STDMETHODIMP GetMediaType(AM_MEDIA_TYPE** type) override {
        *type = nullptr;
        return S_FALSE;
    }
    STDMETHODIMP SetMediaType(AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
    STDMETHODIMP IsDiscontinuity() override { return discontinuity ? S_OK : S_FALSE; }
    STDMETHODIMP SetDiscontinuity(BOOL value) override {
        discontinuity = value != FALSE;
        return S_OK;
    }
    STDMETHODIMP GetMediaTime(LONGLONG*, LONGLONG*) override { return VFW_E_MEDIA_TIME_NOT_SET; }
    STDMETHODIMP SetMediaTime(LONGLONG*, LONGLONG*) override { return E_NOTIMPL; }
};
