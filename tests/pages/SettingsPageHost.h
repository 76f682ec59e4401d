#pragma once
// The settings page hosted as a property frame would host it, in a parent
// window of ours with a page site of ours (so Apply can be driven), against a
// recording stand-in for the filter's control interface and its state.
#include <windows.h>
#include <ocidl.h>
#include <strmif.h>

#include <string>
#include <vector>

#include "FakeEncoderControl.h"
#include "PageSiteHost.h"

// The filter's settings as its getters answer them; every setter is logged
// ("put_BitRate 1000") and may be made to fail.
class RecordingEncoder : public FakeEncoderControl {
public:
    struct Settings {
        LONG qualityFactor = 20;
        eH264FRAMEINTERVALUNIT intervalUnit = H264INTERVALUNIT_PFRAME;
        LONG iFrameInterval = 12;
        LONG pFrameInterval = 2;
        eH264SYMBOLMODE symbolMode = H264SYMBOL_CABAC;
        float frameRate = -1.0f;
        bool rateControl = true;
        LONG bitRate = 500000;
        LONG maxBitRate = 0;
        LONG maxFrameDuration = 0;
        bool superCompression = false;
        eH264OUTPUTFORMAT outputFormat = H264FORMAT_AUTO;
        eH264ENCODINGTHREADS threads = H264THREAD_AUTO;
        eH264ENCODINGSPEED speed = H264SPEED_2;
        eH264RESTRICTFORMATS restrict = H264FRESTRICTFORMATS_NONE;
        LONG maxRtpPacketLength = 1400;
        LONG capability = 0;
        bool quickSyncHardware = true;  // what the engine getters answer
        bool cuda = true;
        bool precisionTimeStamp = false;
        double startValue = -1.0;
    };

    RecordingEncoder();
    STDMETHODIMP QueryInterface(REFIID iid, void** ppv) override;

    STDMETHODIMP get_QualityFactor(LONG* v) override { return Get(v, settings.qualityFactor); }
    STDMETHODIMP get_IFrameIntervalUnit(eH264FRAMEINTERVALUNIT* v) override { return Get(v, settings.intervalUnit); }
    STDMETHODIMP get_IFrameInterval(LONG* v) override { return Get(v, settings.iFrameInterval); }
    STDMETHODIMP get_PFrameInterval(LONG* v) override { return Get(v, settings.pFrameInterval); }
    STDMETHODIMP get_SymbolMode(eH264SYMBOLMODE* v) override { return Get(v, settings.symbolMode); }
    STDMETHODIMP get_FrameRate(float* v) override { return Get(v, settings.frameRate); }
    STDMETHODIMP get_EnableRateControl(VARIANT_BOOL* v) override { return GetBool(v, settings.rateControl); }
    STDMETHODIMP get_BitRate(LONG* v) override { return Get(v, settings.bitRate); }
    STDMETHODIMP get_MaxBitRate(LONG* v) override { return Get(v, settings.maxBitRate); }
    STDMETHODIMP get_MaxFrameDuration(LONG* v) override { return Get(v, settings.maxFrameDuration); }
    STDMETHODIMP get_EnableSuperCompression(VARIANT_BOOL* v) override { return GetBool(v, settings.superCompression); }
    STDMETHODIMP get_OutputFormat(eH264OUTPUTFORMAT* v) override { return Get(v, settings.outputFormat); }
    STDMETHODIMP get_EncodingThreads(eH264ENCODINGTHREADS* v) override { return Get(v, settings.threads); }
    STDMETHODIMP get_EncodingSpeed(eH264ENCODINGSPEED* v) override { return Get(v, settings.speed); }
    STDMETHODIMP get_RestrictAvailableOutputFormats(eH264RESTRICTFORMATS* v) override { return Get(v, settings.restrict); }
    STDMETHODIMP get_MaxRtpPacketLength(LONG* v) override { return Get(v, settings.maxRtpPacketLength); }
    STDMETHODIMP get_Capability(eH264CAPABILITY* v) override {
        return Get(v, static_cast<eH264CAPABILITY>(settings.capability));
    }
    STDMETHODIMP get_EnableCompressionEngine(eH264COMPRESSIONENGINE engine, VARIANT_BOOL* v) override;
    STDMETHODIMP get_EnablePrecisionTimeStamp(VARIANT_BOOL* v) override { return GetBool(v, settings.precisionTimeStamp); }
    STDMETHODIMP get_PrecisionTimeStampStartValue(double* v) override { return Get(v, settings.startValue); }

    STDMETHODIMP put_OutputFormat(eH264OUTPUTFORMAT v) override { return Put("put_OutputFormat", v); }
    STDMETHODIMP put_QualityFactor(LONG v) override { return Put("put_QualityFactor", v); }
    STDMETHODIMP put_IFrameIntervalUnit(eH264FRAMEINTERVALUNIT v) override { return Put("put_IFrameIntervalUnit", v); }
    STDMETHODIMP put_IFrameInterval(LONG v) override { return Put("put_IFrameInterval", v); }
    STDMETHODIMP put_PFrameInterval(LONG v) override { return Put("put_PFrameInterval", v); }
    STDMETHODIMP put_SymbolMode(eH264SYMBOLMODE v) override { return Put("put_SymbolMode", v); }
    STDMETHODIMP put_FrameRate(float v) override;
    STDMETHODIMP put_EnableRateControl(VARIANT_BOOL v) override { return Put("put_EnableRateControl", v); }
    STDMETHODIMP put_BitRate(LONG v) override { return Put("put_BitRate", v); }
    STDMETHODIMP put_MaxBitRate(LONG v) override { return Put("put_MaxBitRate", v); }
    STDMETHODIMP put_MaxFrameDuration(LONG v) override { return Put("put_MaxFrameDuration", v); }
    STDMETHODIMP put_EnableSuperCompression(VARIANT_BOOL v) override { return Put("put_EnableSuperCompression", v); }
    STDMETHODIMP put_EncodingThreads(eH264ENCODINGTHREADS v) override { return Put("put_EncodingThreads", v); }
    STDMETHODIMP put_EncodingSpeed(eH264ENCODINGSPEED v) override { return Put("put_EncodingSpeed", v); }
    STDMETHODIMP put_MaxRtpPacketLength(LONG v) override { return Put("put_MaxRtpPacketLength", v); }
    STDMETHODIMP put_EnableCompressionEngine(eH264COMPRESSIONENGINE engine, VARIANT_BOOL v) override;
    STDMETHODIMP put_EnablePrecisionTimeStamp(VARIANT_BOOL v) override { return Put("put_EnablePrecisionTimeStamp", v); }
    STDMETHODIMP put_PrecisionTimeStampStartValue(double v) override;
    STDMETHODIMP WriteToRegistry() override { return Put("WriteToRegistry", 0, false); }
    STDMETHODIMP ConvertDateToPrecisionTimeStamp(BSTR date, BSTR format, double* value) override;

    // The calls' names alone, in order.
    std::vector<std::string> CallNames() const;
    // The last value logged for a setter; empty when it was not called.
    std::string LastValue(const std::string& name) const;

    Settings settings;
    FILTER_STATE state = State_Stopped;
    std::vector<std::string> calls;
    std::string failingSetter;  // this setter answers E_FAIL
    bool gettersFail = false;   // every getter answers E_FAIL and writes nothing
    std::vector<std::wstring> convertedDates;
    double convertedValue = 0.0;

private:
    template <class T>
    HRESULT Get(T* out, T value) {
        if (!out) return E_POINTER;
        if (gettersFail) return E_FAIL;
        *out = value;
        return S_OK;
    }
    HRESULT GetBool(VARIANT_BOOL* out, bool value) { return Get(out, static_cast<VARIANT_BOOL>(value ? VARIANT_TRUE : VARIANT_FALSE)); }
    HRESULT Put(const char* name, long long value, bool withValue = true);

    // The filter's state, as IMediaFilter answers it, and its pins: an
    // output pin, then the input pin with the connection's frame duration.
    class Filter : public IBaseFilter {
    public:
        explicit Filter(RecordingEncoder* owner) : m_owner(owner) {}
        STDMETHODIMP QueryInterface(REFIID iid, void** ppv) override { return m_owner->QueryInterface(iid, ppv); }
        STDMETHODIMP_(ULONG) AddRef() override { return m_owner->AddRef(); }
        STDMETHODIMP_(ULONG) Release() override { return m_owner->Release(); }
        STDMETHODIMP GetClassID(CLSID*) override { return E_NOTIMPL; }
        STDMETHODIMP Stop() override { return E_NOTIMPL; }
        STDMETHODIMP Pause() override { return E_NOTIMPL; }
        STDMETHODIMP Run(REFERENCE_TIME) override { return E_NOTIMPL; }
        STDMETHODIMP GetState(DWORD, FILTER_STATE* state) override {
            *state = m_owner->state;
            return S_OK;
        }
        STDMETHODIMP SetSyncSource(IReferenceClock*) override { return E_NOTIMPL; }
        STDMETHODIMP GetSyncSource(IReferenceClock**) override { return E_NOTIMPL; }
        STDMETHODIMP EnumPins(IEnumPins** pins) override;
        STDMETHODIMP FindPin(LPCWSTR, IPin**) override { return E_NOTIMPL; }
        STDMETHODIMP QueryFilterInfo(FILTER_INFO*) override { return E_NOTIMPL; }
        STDMETHODIMP JoinFilterGraph(IFilterGraph*, LPCWSTR) override { return E_NOTIMPL; }
        STDMETHODIMP QueryVendorInfo(LPWSTR*) override { return E_NOTIMPL; }

    private:
        RecordingEncoder* m_owner;
    };
    Filter m_filter{this};

public:
    // 0: the filter answers no pins (as if it had no IBaseFilter).
    REFERENCE_TIME inputFrameDuration = 0;
    LONG pinReferences = 0;  // held by the page and not yet released
};

// One settings page, connected to `encoder` and shown in a window of ours.
class HostedSettingsPage {
public:
    explicit HostedSettingsPage(RecordingEncoder& encoder);
    ~HostedSettingsPage();
    HostedSettingsPage(const HostedSettingsPage&) = delete;
    HostedSettingsPage& operator=(const HostedSettingsPage&) = delete;

    bool Active() const { return m_dialog != nullptr; }
    HWND Dialog() const { return m_dialog; }
    HWND Control(int id) const { return GetDlgItem(m_dialog, id); }
    IPropertyPage* Page() const { return m_page; }

    // As a user would: typing replaces an edit's text (one EN_CHANGE), a
    // click goes through the button, a choice in a list notifies the page.
    void Type(int id, const wchar_t* text);
    void Click(int id);
    void Choose(int id, int index);
    void Timer();
    // Marks the page dirty with a command that changes no setting.
    void Touch();
    HRESULT Apply() { return m_page->Apply(); }

    std::wstring Text(int id) const;
    std::wstring SelectedText(int id) const;
    int ItemCount(int id) const;
    bool Enabled(int id) const { return IsWindowEnabled(Control(id)) != FALSE; }
    bool Checked(int id) const { return SendMessageW(Control(id), BM_GETCHECK, 0, 0) == BST_CHECKED; }

    pagetest::RecordingPageSite site;

private:
    HWND m_parent = nullptr;
    HWND m_dialog = nullptr;
    IPropertyPage* m_page = nullptr;
};
