#pragma once
// The encoder filter's settings page "ORVO H264 Encoder Control", which reads
// every setting through the filter's control interface when it connects,
// keeps the user's edits in fields of its own and writes them back at Apply.
// The About page is in H264EncoderPropertiesAbout.h.
#include <windows.h>
#include <strmif.h>

#include "QVH264Encoder.h"
#include "dshow/PropertyPage.h"
#include "dshow/Unknown.h"

extern const WCHAR kH264EncoderPropertiesName[];  // "ORVO H264 Encoder Control"

class CH264EncoderProperties : public CBasePropertyPage {
public:
    // Null, with E_OUTOFMEMORY stored, when the page cannot be allocated.
    static CUnknown* WINAPI CreateInstance(IUnknown* outer, HRESULT* phr);
    explicit CH264EncoderProperties(IUnknown* outer);
    ~CH264EncoderProperties() override;

    STDMETHODIMP GetPageInfo(PROPPAGEINFO* info) override;
    STDMETHODIMP IsPageDirty() override;
    STDMETHODIMP Help(LPCOLESTR helpDirectory) override;
    STDMETHODIMP TranslateAccelerator(MSG* message) override;

    HRESULT OnConnect(IUnknown* object) override;
    HRESULT OnDisconnect() override;
    HRESULT OnActivate() override;
    HRESULT OnDeactivate() override;
    HRESULT OnApplyChanges() override;
    INT_PTR OnReceiveMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) override;

    // Paused or running: the page then offers and writes only what the
    // encoder takes on the fly.
    BOOL IsFilterRunning();
    void UpdateDialog();
    // The modal date and time selector for a custom start value.
    void ChangeStartTime();
    // The modal "NVIDIA CUDA Info" dialog over `parent`: the preferred GPU is
    // written to the filter at its OK, outside the page's Apply.
    void ShowCudaInfo(HWND parent);

private:
    HWND Item(int id) const { return GetDlgItem(m_hwnd, id); }
    int ReadIntField(int id) const;
    void WriteIntField(int id, int value);
    void ReadBitRateField();
    void ReadMaxBitRateField();
    void ReadMaxFrameDurationField();
    // A kbit/s number too large to hold in bit/s: told once per edit.
    void ShowTooLarge(int id, bool tooLarge);
    void ReadInputFrameDuration(IUnknown* object);
    int GetSelectedOutputFormat();
    void FillGopList();
    void UpdateGopText();
    void UpdateDescription(HWND window);
    void UpdateStartTimeText();
    void UpdateField(int id, int code);
    void ResyncRateFields();
    void ShowHelp();

    BOOL m_bInitialized = FALSE;
    IQVH264Encoder* m_pEncoder = nullptr;
    eH264SYMBOLMODE m_eSymbolMode = H264SYMBOL_CAVLC;
    REFERENCE_TIME m_rtAvgTimePerFrame = 0;
    LONG m_iQualityFactor = 1;
    eH264FRAMEINTERVALUNIT m_eIFrameIntervalUnit = H264INTERVALUNIT_PFRAME;
    BOOL m_bGopListShifted = FALSE;
    LONG m_iIFrameInterval = 0;
    LONG m_iPFrameInterval = 0;
    float m_fOutputFrameRate = 0.0f;
    float m_fStoredFrameRate = 0.0f;  // as read, so an untouched list writes it back
    BOOL m_bEnableRateControl = FALSE;
    LONG m_iBitRate = 0;
    LONG m_iMaxRtpPacketLength = 0;
    LONG m_iMaxBitRate = 0;
    LONG m_iMaxFrameDuration = 0;
    BOOL m_bSuperCompression = TRUE;
    eH264OUTPUTFORMAT m_eOutputFormat = H264FORMAT_AUTO;
    eH264ENCODINGSPEED m_eEncodingSpeed = static_cast<eH264ENCODINGSPEED>(0);
    eH264ENCODINGTHREADS m_eEncodingThreads = H264THREAD_AUTO;
    LONG m_bRestrictFormats = 0;
    LONG m_lCapability = 0;
    BOOL m_bEnableQuickSyncHardware = FALSE;
    BOOL m_bEnableCUDA = FALSE;
    BOOL m_bEnablePrecisionTimeStamp = FALSE;
    BOOL m_bStartTimeCurrent = TRUE;
    double m_dPrecisionTimeStampStartValue = 0.0;
    HWND m_hLastHoverWnd = nullptr;
    BOOL m_bBitRateTooLargeShown = FALSE;
    BOOL m_bMaxBitRateTooLargeShown = FALSE;
    wchar_t m_szFilterName[260] = {};
};
