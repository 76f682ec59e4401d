/*
 * Stands in for everything around the engine, so that tests can run it without a filter graph. The
 * engine takes an empty MemorySample from FakeOwner::InitializeOutputSample, fills it and passes
 * it to DeliverOutputSample, which copies it into a DeliveredSample and releases it.
 * MakeInputFrame supplies the pictures for the other end. Tests steer failures through
 * initializeResult and deliverResult, which are atomic because deliveries come on the engine's
 * output thread. The lists of deliveries and pending errors are guarded by one mutex.
 */
#pragma once
// A test front end for the NVENC engine: media samples in memory and an
// owner that hands out output samples and records what is delivered,
// standing where the encoder filter stands.

#include <windows.h>
#include <strmif.h>
#include <vfwmsgs.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "VirtualEncoder.h"

// A reference-counted media sample over a block of its own.
class MemorySample final : public IMediaSample {
public:
    // live, when given, counts the samples alive.
    explicit MemorySample(size_t size, std::atomic<int>* live = nullptr) : m_data(size), m_live(live) {
        if (m_live) ++*m_live;
    }

    STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        if (iid == IID_IUnknown || iid == IID_IMediaSample) {
            *out = static_cast<IMediaSample*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++m_references; }
    // The count starts at 1 for the creator, so each sample needs one Release more than its AddRef
    // calls. The new count is kept in a local because the members are gone after the delete.
    STDMETHODIMP_(ULONG) Release() override {
        const ULONG left = --m_references;
        if (left == 0) delete this;
        return left;
    }
    STDMETHODIMP GetPointer(BYTE** buffer) override {
        if (!buffer) return E_POINTER;
        *buffer = m_data.data();
        return S_OK;
    }
    STDMETHODIMP_(LONG) GetSize() override { return static_cast<LONG>(m_data.size()); }
    STDMETHODIMP GetTime(REFERENCE_TIME* start, REFERENCE_TIME* stop) override {
        if (!m_timeSet) return VFW_E_SAMPLE_TIME_NOT_SET;
        *start = m_start;
        *stop = m_stop;
        return S_OK;
    }
    STDMETHODIMP SetTime(REFERENCE_TIME* start, REFERENCE_TIME* stop) override {
        // A null start clears the time, and GetTime then reports that none is set. With a start
        // but no stop, the stop is one unit later: 400000 gives 400001.
        m_timeSet = start != nullptr;
        if (start) m_start = *start;
        m_stop = stop ? *stop : m_start + 1;
        return S_OK;
    }
    STDMETHODIMP IsSyncPoint() override { return m_sync ? S_OK : S_FALSE; }
    STDMETHODIMP SetSyncPoint(BOOL sync) override {
        m_sync = sync != FALSE;
        return S_OK;
    }
    STDMETHODIMP IsPreroll() override { return S_FALSE; }
    STDMETHODIMP SetPreroll(BOOL) override { return S_OK; }
    STDMETHODIMP_(LONG) GetActualDataLength() override { return m_length; }
    STDMETHODIMP SetActualDataLength(LONG length) override {
        // A length equal to the block size is still allowed. Until a length is set it is 0, and a
        // delivery would record no bytes.
        if (length < 0 || length > GetSize()) return VFW_E_BUFFER_OVERFLOW;
        m_length = length;
        return S_OK;
    }
    // S_FALSE with a null type is the DirectShow answer for a sample whose format has not changed.
    STDMETHODIMP GetMediaType(AM_MEDIA_TYPE** type) override {
        *type = nullptr;
        return S_FALSE;
    }
    STDMETHODIMP SetMediaType(AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
    STDMETHODIMP IsDiscontinuity() override { return S_FALSE; }
    STDMETHODIMP SetDiscontinuity(BOOL) override { return S_OK; }
    STDMETHODIMP GetMediaTime(LONGLONG*, LONGLONG*) override { return VFW_E_MEDIA_TIME_NOT_SET; }
    STDMETHODIMP SetMediaTime(LONGLONG*, LONGLONG*) override { return E_NOTIMPL; }

    // Public so that tests can fill or replace the picture. Replace it only before the sample is
    // handed on, since a pointer from GetPointer may not survive that.
    std::vector<BYTE> m_data;

private:
    // Private, so a sample cannot live on the stack or be deleted directly; Release is the way
    // out.
    virtual ~MemorySample() {
        if (m_live) --*m_live;
    }
    std::atomic<int>* m_live;
    std::atomic<ULONG> m_references{1};
    bool m_timeSet = false;
    REFERENCE_TIME m_start = 0, m_stop = 0;
    bool m_sync = false;
    LONG m_length = 0;
};

// One delivered output sample.
struct DeliveredSample {
    std::vector<BYTE> bytes;
    // Both times are -1 when the sample came without any.
    REFERENCE_TIME start;
    REFERENCE_TIME stop;
    bool sync;
    DWORD thread;  // the thread that delivered it
};

// The filter's side of CVirtualEncoder.
class FakeOwner : public CVirtualEncoder {
public:
    // What SetPendingError hands back in place of the code.
    static constexpr HRESULT kPendingErrorMarker = static_cast<HRESULT>(0xFEDCBA97);

    HRESULT InitializeOutputSample(IMediaSample** sample) override {
        if (!sample) return E_POINTER;
        *sample = nullptr;
        // The failure goes through SetPendingError, so the engine receives the marker instead of
        // the code. A test can thus tell whether the engine passed on the owner's answer or made
        // up its own.
        if (FAILED(initializeResult)) return SetPendingError(initializeResult);
        *sample = new MemorySample(sampleSize, &liveOutputSamples);
        ++initialized;
        return S_OK;
    }
    HRESULT DeliverOutputSample(IMediaSample* sample) override {
        DeliveredSample d;
        BYTE* data = nullptr;
        sample->GetPointer(&data);
        d.bytes.assign(data, data + sample->GetActualDataLength());
        if (FAILED(sample->GetTime(&d.start, &d.stop))) d.start = d.stop = -1;
        d.sync = sample->IsSyncPoint() == S_OK;
        d.thread = GetCurrentThreadId();
        // The owner takes over the engine's reference here. Everything needed has been copied by
        // now, as this may destroy the sample.
        sample->Release();
        std::lock_guard<std::mutex> lock(mutex);
        delivered.push_back(std::move(d));
        // The result is returned after recording, so a refused or failed delivery still counts in
        // DeliveredCount.
        return deliverResult;
    }
    HRESULT SetPendingError(HRESULT hr) override {
        std::lock_guard<std::mutex> lock(mutex);
        pendingErrors.push_back(hr);
        return kPendingErrorMarker;
    }

    // Returns a copy, which the test can read without the lock while the output thread goes on
    // adding.
    std::vector<DeliveredSample> Delivered() {
        std::lock_guard<std::mutex> lock(mutex);
        return delivered;
    }
    size_t DeliveredCount() {
        std::lock_guard<std::mutex> lock(mutex);
        return delivered.size();
    }

    // 1 MiB, ample for the small test pictures. Tests lower it before the engine starts to provoke
    // an overflow.
    size_t sampleSize = 1 << 20;
    std::atomic<HRESULT> initializeResult{S_OK};
    std::atomic<HRESULT> deliverResult{S_OK};
    std::atomic<int> initialized{0};
    std::atomic<int> liveOutputSamples{0};  // handed out and not yet released by everyone
    std::mutex mutex;
    std::vector<DeliveredSample> delivered;
    std::vector<HRESULT> pendingErrors;
};

// An input picture of planar 4:2:0 at the given size, filled with a pattern
// that moves with the frame index, with the times of frame index at the
// given frame duration.
inline IMediaSample* MakeInputFrame(int width, int height, int index, REFERENCE_TIME duration = 400000,
                                    size_t bytes = 0) {
    // For 64 x 48 this is 3072 luma and 1536 chroma bytes, 4608 in all. A nonzero bytes replaces
    // it, for instance to make a sample too short for its picture.
    const size_t size = bytes ? bytes : static_cast<size_t>(width) * height * 3 / 2;
    MemorySample* sample = new MemorySample(size);
    for (size_t i = 0; i < size; ++i) {
        const int x = static_cast<int>(i % static_cast<size_t>(width)), y = static_cast<int>(i / static_cast<size_t>(width));
        // Luma wraps at 256: x = 10, y = 5, index = 2 gives 30 + 10 + 16 = 56. Chroma stays within
        // 128 to 159: x = 40, index = 1 gives 128 + (41 & 31) = 137.
        sample->m_data[i] = static_cast<BYTE>(i < static_cast<size_t>(width) * height ? (x * 3 + y * 2 + index * 8) : 128 + ((x + index) & 31));
    }
    sample->SetActualDataLength(static_cast<LONG>(size));
    // Frame 3 at the default duration runs from 1200000 to 1600000, so each frame starts where the
    // one before stops.
    REFERENCE_TIME start = index * duration, stop = start + duration;
    sample->SetTime(&start, &stop);
    // The caller owns the single reference and must release it.
    return sample;
}
