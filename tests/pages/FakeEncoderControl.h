/*
 * Gives tests an encoder control that needs no filter and no GPU. The base class implements the
 * whole interface with refusals, so a subclass overrides just the methods its test depends on. The
 * CUDA subclass answers from public fields that a test fills in before the code under test reads
 * them, and it records the writes it receives. Reference counts are kept but never end an object's
 * life, so the test has to keep the object alive longer than whatever uses it.
 */
#pragma once
// A stand-in for the encoder filter's control interface: every method answers
// E_NOTIMPL until a test's subclass gives it behaviour. Reference counted on
// the stack of a test (the count is checked, nothing is deleted).
#include <windows.h>

#include <string>
#include <vector>

#include "QVH264Encoder.h"

// A refused getter leaves its output untouched, so a caller that ignores the result would go on
// with whatever its variable held before.
class FakeEncoderControl : public IQVH264Encoder {
public:
    // COM interfaces declare no virtual destructor, so this one lets a subclass with strings and
    // vectors be destroyed correctly through a pointer to this class.
    virtual ~FakeEncoderControl() = default;

    // IUnknown
    STDMETHODIMP QueryInterface(REFIID iid, void** ppv) override {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        // Only these three ids are answered. Asking for the id of a predecessor interface gives
        // E_NOINTERFACE, although its methods are implemented below.
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IDispatch) || IsEqualIID(iid, IID_IQVH264Encoder)) {
            *ppv = static_cast<IQVH264Encoder*>(this);
            // A successful query counts as a reference, so code that queries and forgets to
            // release shows up as a count above 1.
            AddRef();
            return S_OK;
        }
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&references)); }
    // Returns the new count and does nothing at zero; deleting an object on the stack would
    // corrupt the test.
    STDMETHODIMP_(ULONG) Release() override { return static_cast<ULONG>(InterlockedDecrement(&references)); }

    // IDispatch
    STDMETHODIMP GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    STDMETHODIMP Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
        return E_NOTIMPL;
    }

    // IQVH264Encoder and its predecessors
    STDMETHODIMP get_QualityFactor(LONG*) override { return E_NOTIMPL; }
    STDMETHODIMP put_QualityFactor(LONG) override { return E_NOTIMPL; }
    STDMETHODIMP get_IFrameInterval(LONG*) override { return E_NOTIMPL; }
    STDMETHODIMP put_IFrameInterval(LONG) override { return E_NOTIMPL; }
    STDMETHODIMP get_PFrameInterval(LONG*) override { return E_NOTIMPL; }
    STDMETHODIMP put_PFrameInterval(LONG) override { return E_NOTIMPL; }
    STDMETHODIMP get_SymbolMode(eH264SYMBOLMODE*) override { return E_NOTIMPL; }
    STDMETHODIMP put_SymbolMode(eH264SYMBOLMODE) override { return E_NOTIMPL; }
    STDMETHODIMP get_FrameRate(float*) override { return E_NOTIMPL; }
    STDMETHODIMP put_FrameRate(float) override { return E_NOTIMPL; }
    STDMETHODIMP get_EnableRateControl(VARIANT_BOOL*) override { return E_NOTIMPL; }
    STDMETHODIMP put_EnableRateControl(VARIANT_BOOL) override { return E_NOTIMPL; }
    STDMETHODIMP get_BitRate(LONG*) override { return E_NOTIMPL; }
    STDMETHODIMP put_BitRate(LONG) override { return E_NOTIMPL; }
    STDMETHODIMP get_EncodingSpeed(eH264ENCODINGSPEED*) override { return E_NOTIMPL; }
    STDMETHODIMP put_EncodingSpeed(eH264ENCODINGSPEED) override { return E_NOTIMPL; }
    STDMETHODIMP get_EncodingThreads(eH264ENCODINGTHREADS*) override { return E_NOTIMPL; }
    STDMETHODIMP put_EncodingThreads(eH264ENCODINGTHREADS) override { return E_NOTIMPL; }
    STDMETHODIMP get_OutputFormat(eH264OUTPUTFORMAT*) override { return E_NOTIMPL; }
    STDMETHODIMP put_OutputFormat(eH264OUTPUTFORMAT) override { return E_NOTIMPL; }
    STDMETHODIMP get_EnableSuperCompression(VARIANT_BOOL*) override { return E_NOTIMPL; }
    STDMETHODIMP put_EnableSuperCompression(VARIANT_BOOL) override { return E_NOTIMPL; }
    STDMETHODIMP get_TimeQualityFactorFileName(BSTR*) override { return E_NOTIMPL; }
    STDMETHODIMP put_TimeQualityFactorFileName(BSTR) override { return E_NOTIMPL; }
    STDMETHODIMP WriteToRegistry() override { return E_NOTIMPL; }
    STDMETHODIMP get_RestrictAvailableOutputFormats(eH264RESTRICTFORMATS*) override { return E_NOTIMPL; }
    STDMETHODIMP put_RestrictAvailableOutputFormats(eH264RESTRICTFORMATS) override { return E_NOTIMPL; }
    STDMETHODIMP SetNextFrameAsKey() override { return E_NOTIMPL; }
    STDMETHODIMP ResetToDefaults(eH264APILEVEL) override { return E_NOTIMPL; }
    STDMETHODIMP get_IFrameIntervalUnit(eH264FRAMEINTERVALUNIT*) override { return E_NOTIMPL; }
    STDMETHODIMP put_IFrameIntervalUnit(eH264FRAMEINTERVALUNIT) override { return E_NOTIMPL; }
    STDMETHODIMP get_MaxRtpPacketLength(LONG*) override { return E_NOTIMPL; }
    STDMETHODIMP put_MaxRtpPacketLength(LONG) override { return E_NOTIMPL; }
    STDMETHODIMP get_RtpPayloadType(LONG*) override { return E_NOTIMPL; }
    STDMETHODIMP put_RtpPayloadType(LONG) override { return E_NOTIMPL; }
    STDMETHODIMP get_RtpSynchronizationSourceIdentifier(LONG*) override { return E_NOTIMPL; }
    STDMETHODIMP put_RtpSynchronizationSourceIdentifier(LONG) override { return E_NOTIMPL; }
    STDMETHODIMP get_RtpSlicingMethod(eH264RTPSLICINGMETHOD*) override { return E_NOTIMPL; }
    STDMETHODIMP put_RtpSlicingMethod(eH264RTPSLICINGMETHOD) override { return E_NOTIMPL; }
    STDMETHODIMP get_Capability(eH264CAPABILITY*) override { return E_NOTIMPL; }
    STDMETHODIMP get_EnableCompressionEngine(eH264COMPRESSIONENGINE, VARIANT_BOOL*) override { return E_NOTIMPL; }
    STDMETHODIMP put_EnableCompressionEngine(eH264COMPRESSIONENGINE, VARIANT_BOOL) override { return E_NOTIMPL; }
    STDMETHODIMP GetCUDAInfo(LONG*, BSTR*, LONG*, LONG*) override { return E_NOTIMPL; }
    STDMETHODIMP get_MaxBitRate(LONG*) override { return E_NOTIMPL; }
    STDMETHODIMP put_MaxBitRate(LONG) override { return E_NOTIMPL; }
    STDMETHODIMP get_MaxFrameDuration(LONG*) override { return E_NOTIMPL; }
    STDMETHODIMP put_MaxFrameDuration(LONG) override { return E_NOTIMPL; }
    STDMETHODIMP get_PreferredCUDADevice(LONG*) override { return E_NOTIMPL; }
    STDMETHODIMP put_PreferredCUDADevice(LONG) override { return E_NOTIMPL; }
    STDMETHODIMP get_SelectedCUDADevice(LONG*) override { return E_NOTIMPL; }
    STDMETHODIMP GetCUDADeviceSettings(LONG, BSTR*, BSTR*, LONG*, LONG*, LONG*, LONG*) override { return E_NOTIMPL; }
    STDMETHODIMP get_EnablePrecisionTimeStamp(VARIANT_BOOL*) override { return E_NOTIMPL; }
    STDMETHODIMP put_EnablePrecisionTimeStamp(VARIANT_BOOL) override { return E_NOTIMPL; }
    STDMETHODIMP get_PrecisionTimeStampStartValue(double*) override { return E_NOTIMPL; }
    STDMETHODIMP put_PrecisionTimeStampStartValue(double) override { return E_NOTIMPL; }
    STDMETHODIMP ConvertDateToPrecisionTimeStamp(BSTR, BSTR, double*) override { return E_NOTIMPL; }
    STDMETHODIMP get_EnableDriftCorrector(VARIANT_BOOL*) override { return E_NOTIMPL; }
    STDMETHODIMP put_EnableDriftCorrector(VARIANT_BOOL) override { return E_NOTIMPL; }

    // Public so that tests can compare it. It starts at 1 for the owner, and the dialog tests
    // expect exactly 1 again once the dialog is gone.
    LONG references = 1;
};

// GPUs as the filter reports them; without an NVIDIA engine the device
// queries fail.
class FakeCudaEncoder : public FakeEncoderControl {
public:
    STDMETHODIMP GetCUDAInfo(LONG* count, BSTR* description, LONG*, LONG*) override {
        // Counted before the failure check, so refused calls are included.
        ++infoCalls;
        // Fails before touching the outputs, which is how a test brings up the dialog's failure
        // text.
        if (!describes) return E_FAIL;
        // With one GPU and extraCount 2 this reports 3, although only device 0 can be queried.
        if (count) *count = static_cast<LONG>(gpus.size()) + extraCount;
        // Each call allocates a new BSTR, which the caller has to free with SysFreeString.
        if (description) *description = SysAllocString(systemText.c_str());
        return S_OK;
    }
    STDMETHODIMP GetCUDADeviceSettings(LONG device, BSTR* name, BSTR* friendly, LONG*, LONG*, LONG*,
                                       LONG*) override {
        // The range check comes before gpus is indexed, so a negative or too large device number
        // gets a failure code and never reads outside the vector.
        if (!engine || device < 0 || device >= static_cast<LONG>(gpus.size())) return 0x80050050;
        if (name) *name = SysAllocString(gpus[device].c_str());
        if (friendly) *friendly = SysAllocString(L"friendly");
        return S_OK;
    }
    STDMETHODIMP get_PreferredCUDADevice(LONG* value) override {
        // Without an engine the value stays unwritten, so the caller has to check the result
        // before using it.
        if (!engine) return 0x80050050;
        *value = preferred;
        return S_OK;
    }
    STDMETHODIMP put_PreferredCUDADevice(LONG value) override {
        // Recorded before any check, so written holds attempts, not accepted values: without an
        // engine, -2 appears here while preferred keeps its old value.
        written.push_back(value);
        if (!engine) return 0x80050050;
        // -1 is the lowest value accepted and stands for "AutoSelect". There is no upper check, so
        // a number beyond the last GPU is stored as given.
        if (value < -1) return E_INVALIDARG;
        preferred = value;
        return S_OK;
    }

    // The position in this vector is the device number. The dialog lists it one place further
    // down, after "AutoSelect".
    std::vector<std::wstring> gpus;
    LONG extraCount = 0;  // devices counted but not queryable
    // Governs the device queries and the preferred device only. GetCUDAInfo depends on describes
    // instead, so a test can have a description without usable devices, or the reverse.
    bool engine = true;
    bool describes = true;
    // Three lines, separated by line breaks; the layout test replaces it with texts of other
    // lengths, because the dialog's height follows the number of lines.
    std::wstring systemText = L"CUDA driver 12.0\nGPU 0\nGPU 1";
    LONG preferred = -1;
    // In order of arrival and never emptied here, so a test can check both the values and how many
    // writes there were.
    std::vector<LONG> written;
    int infoCalls = 0;
};
