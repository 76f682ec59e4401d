// IQVH264Encoder of the product module's filter: every member's range and
// result, through the vtable and by dispatch id through IDispatch::Invoke
// (oleaut32 marshals the calls from the module's type library), and the type
// library itself, walked with ITypeInfo.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "EncoderTestFixture.h"
#include "H264Encoder.h"

namespace encodertest {
namespace {

// One property (or method) of the interface, callable both ways.
struct Member {
    // Wide because the same string serves both Find's comparison and, as an OLECHAR name,
    // GetIDsOfNames.
    const wchar_t* name;
    // Stated by hand in the table so that a test can compare it with the id the type library gives
    // for the name.
    DISPID id;
    std::function<HRESULT(IQVH264Encoder*, const VARIANT&)> put;  // null: read only
    std::function<HRESULT(IQVH264Encoder*, VARIANT*)> get;        // null: write only
};

// Long, Bool, Float and Double hold plain numbers and own no memory, so their VARIANTs can be
// copied by value between steps without VariantCopy or VariantClear. Enumeration members take
// their values through Long as well.
VARIANT Long(LONG v) {
    VARIANT r;
    VariantInit(&r);
    V_VT(&r) = VT_I4;
    V_I4(&r) = v;
    return r;
}
// Takes a SHORT instead of a bool so that a case can pass 1, which is neither VARIANT_TRUE (-1)
// nor VARIANT_FALSE (0), without it being normalised on the way.
VARIANT Bool(SHORT v) {
    VARIANT r;
    VariantInit(&r);
    V_VT(&r) = VT_BOOL;
    V_BOOL(&r) = v;
    return r;
}
VARIANT Float(float v) {
    VARIANT r;
    VariantInit(&r);
    V_VT(&r) = VT_R4;
    V_R4(&r) = v;
    return r;
}
VARIANT Double(double v) {
    VARIANT r;
    VariantInit(&r);
    V_VT(&r) = VT_R8;
    V_R8(&r) = v;
    return r;
}

// A LONG-valued member through its two vtable entries.
template <class T>
Member Typed(const wchar_t* name, DISPID id, HRESULT (STDMETHODCALLTYPE IQVH264Encoder::*put)(T),
             HRESULT (STDMETHODCALLTYPE IQVH264Encoder::*get)(T*)) {
    // Both functions start out empty and are filled only for the accessors that were given, so a
    // read-only member ends with a null put.
    Member m{name, id, nullptr, nullptr};
    if (put)
        m.put = [put](IQVH264Encoder* c, const VARIANT& v) {
            // The argument is read by the VARIANT's own type, not by T, and whatever is not a
            // bool, float or double is read as a LONG. A case must therefore build its value with
            // the helper that suits the member.
            if (V_VT(&v) == VT_BOOL) return (c->*put)(static_cast<T>(V_BOOL(&v)));
            if (V_VT(&v) == VT_R4) return (c->*put)(static_cast<T>(V_R4(&v)));
            if (V_VT(&v) == VT_R8) return (c->*put)(static_cast<T>(V_R8(&v)));
            return (c->*put)(static_cast<T>(V_I4(&v)));
        };
    if (get)
        m.get = [get](IQVH264Encoder* c, VARIANT* out) {
            // Zeroed first, so a getter that fails without writing leaves 0 here and not an
            // indeterminate value, which is copied into the VARIANT either way.
            T value{};
            const HRESULT hr = (c->*get)(&value);
            VariantInit(out);
            // These are ordinary run-time ifs, so every branch is compiled for every T; the casts
            // make each assignment valid even when T is an enumeration. Enumerations and LONG end
            // in the last branch as VT_I4.
            if (std::is_same<T, VARIANT_BOOL>::value) {
                V_VT(out) = VT_BOOL;
                V_BOOL(out) = static_cast<VARIANT_BOOL>(value);
            } else if (std::is_same<T, float>::value) {
                V_VT(out) = VT_R4;
                V_R4(out) = static_cast<float>(value);
            } else if (std::is_same<T, double>::value) {
                V_VT(out) = VT_R8;
                V_R8(out) = static_cast<double>(value);
            } else {
                V_VT(out) = VT_I4;
                V_I4(out) = static_cast<LONG>(value);
            }
            return hr;
        };
    return m;
}

// Builds the wide name and both accessor names from one token, so the string and the methods
// cannot drift apart. It needs both a put_ and a get_ method; read-only members call Typed
// directly with nullptr for put, and must spell out T because it cannot be deduced from nullptr.
#define MEMBER(Name, id, T) Typed<T>(L## #Name, id, &IQVH264Encoder::put_##Name, &IQVH264Encoder::get_##Name)

const std::vector<Member>& Members() {
    // Static, so the references Find returns stay valid after the call. The table holds only
    // properties with a single plain value: EnableCompressionEngine, for one, also takes an engine
    // argument and is tested by hand further down.
    static const std::vector<Member> members = {
        MEMBER(QualityFactor, 1, LONG),
        MEMBER(IFrameInterval, 2, LONG),
        MEMBER(PFrameInterval, 3, LONG),
        MEMBER(SymbolMode, 4, eH264SYMBOLMODE),
        MEMBER(FrameRate, 5, float),
        MEMBER(EnableRateControl, 6, VARIANT_BOOL),
        MEMBER(BitRate, 9, LONG),
        MEMBER(EncodingSpeed, 10, eH264ENCODINGSPEED),
        MEMBER(EncodingThreads, 11, eH264ENCODINGTHREADS),
        MEMBER(EnableSuperCompression, 12, VARIANT_BOOL),
        MEMBER(OutputFormat, 14, eH264OUTPUTFORMAT),
        MEMBER(RestrictAvailableOutputFormats, 16, eH264RESTRICTFORMATS),
        MEMBER(IFrameIntervalUnit, 19, eH264FRAMEINTERVALUNIT),
        MEMBER(MaxRtpPacketLength, 20, LONG),
        MEMBER(RtpPayloadType, 21, LONG),
        MEMBER(RtpSynchronizationSourceIdentifier, 22, LONG),
        MEMBER(RtpSlicingMethod, 23, eH264RTPSLICINGMETHOD),
        Typed<eH264CAPABILITY>(L"Capability", 24, nullptr, &IQVH264Encoder::get_Capability),
        MEMBER(MaxBitRate, 27, LONG),
        MEMBER(MaxFrameDuration, 28, LONG),
        MEMBER(PreferredCUDADevice, 29, LONG),
        Typed<LONG>(L"SelectedCUDADevice", 30, nullptr, &IQVH264Encoder::get_SelectedCUDADevice),
        MEMBER(EnablePrecisionTimeStamp, 32, VARIANT_BOOL),
        MEMBER(PrecisionTimeStampStartValue, 33, double),
        MEMBER(EnableDriftCorrector, 35, VARIANT_BOOL),
    };
    return members;
}

const Member& Find(const wchar_t* name) {
    for (const Member& m : Members())
        if (std::wstring(m.name) == name) return m;
    // A misspelt name in a case ends the test with an exception here, whichever way the calls are
    // made, since RunCases looks up every step.
    throw std::runtime_error("no such member");
}

// One step of a case: put (or get) a property and what must come of it.
struct Step {
    const wchar_t* member;
    bool put;
    // A get that is expected to fail still carries a value, but RunCases does not compare it.
    VARIANT value;     // put: the argument; get: the value expected
    HRESULT expected;  // of the call
};
Step Put(const wchar_t* m, VARIANT v, HRESULT hr = S_OK) { return {m, true, v, hr}; }
Step Get(const wchar_t* m, VARIANT v, HRESULT hr = S_OK) { return {m, false, v, hr}; }

// Steps run in order on one encoder and build on each other, so moving or removing one can change
// what later steps must expect. Nothing carries over from one case to the next.
struct Case {
    // Printed with the step's index when an expectation fails, which is how a failure is traced
    // back to this table.
    const char* what;
    std::vector<Step> steps;
};

const HRESULT kNotSupported = HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED);
// The cast is needed because the literal does not fit a signed 32-bit value and is therefore
// unsigned.
const HRESULT kNoCudaDevice = static_cast<HRESULT>(0x80050050);

// Most cases pair refused values with a get, which shows that a refused put leaves the old value
// in place. For quality, 0 and 52 are refused and the get still gives the default 28; then the
// limits 51 and 1 are accepted and read back. A get before the first accepted put thus pins a
// default, and changing a default in the encoder breaks these steps.
std::vector<Case> Cases() {
    // Some members depend on others. The I-frame interval may reach 61 at first but 121 once the
    // unit is 1. Restricting the formats changes the current one: 9 becomes 2 and 6 becomes 7, and
    // format 1 is refused until the restriction is lifted. MaxBitRate takes 0 and -1 besides
    // 500..50000000. The start value 1.7 reads back as 2, 1.5 as 1 and -1.7 as -1, which is
    // neither plain truncation nor rounding to nearest.
    return {
        {"quality 1..51", {Put(L"QualityFactor", Long(0), E_INVALIDARG), Put(L"QualityFactor", Long(52), E_INVALIDARG),
                           Get(L"QualityFactor", Long(28)), Put(L"QualityFactor", Long(51)),
                           Get(L"QualityFactor", Long(51)), Put(L"QualityFactor", Long(1)), Get(L"QualityFactor", Long(1))}},
        {"I-frame interval by unit",
         {Put(L"IFrameInterval", Long(61)), Put(L"IFrameInterval", Long(62), E_INVALIDARG),
          Get(L"IFrameInterval", Long(61)), Put(L"IFrameIntervalUnit", Long(2), E_INVALIDARG),
          Put(L"IFrameIntervalUnit", Long(1)), Put(L"IFrameInterval", Long(121)),
          Put(L"IFrameInterval", Long(122), E_INVALIDARG), Put(L"IFrameInterval", Long(-1), E_INVALIDARG),
          Get(L"IFrameInterval", Long(121)), Get(L"IFrameIntervalUnit", Long(1))}},
        {"B frames 0..2", {Put(L"PFrameInterval", Long(-1), E_INVALIDARG), Put(L"PFrameInterval", Long(3), E_INVALIDARG),
                           Get(L"PFrameInterval", Long(1)), Put(L"PFrameInterval", Long(2)), Get(L"PFrameInterval", Long(2))}},
        {"symbol mode and frame rate",
         {Put(L"SymbolMode", Long(2), E_INVALIDARG), Get(L"SymbolMode", Long(1)), Put(L"SymbolMode", Long(0)),
          Get(L"SymbolMode", Long(0)), Put(L"FrameRate", Float(25.0f)), Get(L"FrameRate", Float(25.0f))}},
        {"rate control and bit rates",
         {Put(L"EnableRateControl", Bool(VARIANT_TRUE)), Get(L"EnableRateControl", Bool(VARIANT_TRUE)),
          Put(L"BitRate", Long(499), E_INVALIDARG), Put(L"BitRate", Long(50000001), E_INVALIDARG),
          Put(L"BitRate", Long(500)), Get(L"BitRate", Long(500)), Put(L"MaxBitRate", Long(0)),
          Put(L"MaxBitRate", Long(-1)), Put(L"MaxBitRate", Long(50000000)), Put(L"MaxBitRate", Long(500)),
          Put(L"MaxBitRate", Long(-2), E_INVALIDARG), Put(L"MaxBitRate", Long(499), E_INVALIDARG),
          Put(L"MaxBitRate", Long(50000001), E_INVALIDARG), Get(L"MaxBitRate", Long(500)),
          Put(L"MaxFrameDuration", Long(-1), E_INVALIDARG), Put(L"MaxFrameDuration", Long(100)),
          Get(L"MaxFrameDuration", Long(100))}},
        {"threads and speed",
         {Put(L"EncodingThreads", Long(9), E_INVALIDARG), Put(L"EncodingThreads", Long(-1), E_INVALIDARG),
          Put(L"EncodingThreads", Long(4)), Get(L"EncodingThreads", Long(4)),
          Put(L"EncodingSpeed", Long(2), E_NOTIMPL), Put(L"EncodingSpeed", Long(5), E_INVALIDARG),
          Get(L"EncodingSpeed", Long(0), E_NOTIMPL)}},
        {"output formats", {Put(L"OutputFormat", Long(13), E_INVALIDARG), Put(L"OutputFormat", Long(-1), E_INVALIDARG),
                            Put(L"OutputFormat", Long(12), kNotSupported), Put(L"OutputFormat", Long(11), kNotSupported),
                            Get(L"OutputFormat", Long(0)), Put(L"OutputFormat", Long(9)), Get(L"OutputFormat", Long(9))}},
        {"restriction to avc1",
         {Put(L"OutputFormat", Long(9)), Put(L"RestrictAvailableOutputFormats", Long(2), E_INVALIDARG),
          Put(L"RestrictAvailableOutputFormats", Long(1)), Get(L"OutputFormat", Long(2)),
          Put(L"OutputFormat", Long(1), E_INVALIDARG), Put(L"OutputFormat", Long(7)),
          Get(L"RestrictAvailableOutputFormats", Long(1)), Put(L"RestrictAvailableOutputFormats", Long(0)),
          Put(L"OutputFormat", Long(6)), Put(L"RestrictAvailableOutputFormats", Long(1)), Get(L"OutputFormat", Long(7))}},
        {"super compression takes only the two booleans",
         {Put(L"EnableSuperCompression", Bool(1), E_INVALIDARG), Get(L"EnableSuperCompression", Bool(VARIANT_FALSE)),
          Put(L"EnableSuperCompression", Bool(VARIANT_TRUE)), Get(L"EnableSuperCompression", Bool(VARIANT_TRUE))}},
        {"RTP settings",
         {Put(L"MaxRtpPacketLength", Long(141), E_INVALIDARG), Put(L"MaxRtpPacketLength", Long(65536), E_INVALIDARG),
          Get(L"MaxRtpPacketLength", Long(1250)), Put(L"MaxRtpPacketLength", Long(142)),
          Get(L"MaxRtpPacketLength", Long(142)), Put(L"RtpPayloadType", Long(128), E_INVALIDARG),
          Put(L"RtpPayloadType", Long(-1), E_INVALIDARG), Put(L"RtpPayloadType", Long(96)), Get(L"RtpPayloadType", Long(96)),
          Put(L"RtpSynchronizationSourceIdentifier", Long(-5)), Get(L"RtpSynchronizationSourceIdentifier", Long(-5)),
          Put(L"RtpSlicingMethod", Long(2), E_INVALIDARG), Get(L"RtpSlicingMethod", Long(1)),
          Put(L"RtpSlicingMethod", Long(0)), Get(L"RtpSlicingMethod", Long(0))}},
        {"engines and GPUs of a module without hardware engines",
         {Get(L"Capability", Long(0)), Get(L"PreferredCUDADevice", Long(0), kNoCudaDevice),
          Put(L"PreferredCUDADevice", Long(0), kNoCudaDevice), Get(L"SelectedCUDADevice", Long(0), kNoCudaDevice)}},
        {"precision time stamps and drift correction",
         {Put(L"EnablePrecisionTimeStamp", Bool(1)), Get(L"EnablePrecisionTimeStamp", Bool(1)),
          Get(L"PrecisionTimeStampStartValue", Double(-1)), Put(L"PrecisionTimeStampStartValue", Double(1.7)),
          Get(L"PrecisionTimeStampStartValue", Double(2)), Put(L"PrecisionTimeStampStartValue", Double(1.5)),
          Get(L"PrecisionTimeStampStartValue", Double(1)), Put(L"PrecisionTimeStampStartValue", Double(-1.7)),
          Get(L"PrecisionTimeStampStartValue", Double(-1)), Put(L"PrecisionTimeStampStartValue", Double(NAN), E_INVALIDARG),
          Put(L"PrecisionTimeStampStartValue", Double(1e19), E_INVALIDARG),
          Put(L"PrecisionTimeStampStartValue", Double(-1e300), E_INVALIDARG),
          Get(L"PrecisionTimeStampStartValue", Double(-1)), Put(L"EnableDriftCorrector", Bool(VARIANT_TRUE)),
          Get(L"EnableDriftCorrector", Bool(VARIANT_TRUE))}},
    };
}

// Compares by number and not by VARIANT type, so an expected VT_I4 matches a result that came back
// in another numeric type. A double holds every 32-bit integer exactly, and the fractional cases
// use values that a float holds exactly, so plain equality is enough.
bool SameValue(VARIANT a, VARIANT b) {
    VARIANT x, y;
    // VariantChangeType clears its destination before writing, so both must be initialised first.
    // Afterwards they hold doubles, which need no clearing.
    VariantInit(&x);
    VariantInit(&y);
    if (FAILED(VariantChangeType(&x, &a, 0, VT_R8)) || FAILED(VariantChangeType(&y, &b, 0, VT_R8))) return false;
    return V_R8(&x) == V_R8(&y);
}

// The result of a member called through IDispatch, the error of the member
// itself when the dispatcher reports it as an exception.
HRESULT Dispatch(IDispatch* d, const Step& step, VARIANT* result) {
    // GetIDsOfNames takes a non-const pointer although the name is input only.
    OLECHAR* name = const_cast<OLECHAR*>(step.member);
    DISPID id = 0;
    // The id is looked up by name and not taken from the Members table, so this path also
    // exercises the name lookup for every step.
    HRESULT hr = d->GetIDsOfNames(IID_NULL, &name, 1, LOCALE_USER_DEFAULT, &id);
    if (FAILED(hr)) return hr;
    // Zeroed so that strings the callee does not fill in stay null, which SysFreeString accepts.
    EXCEPINFO exception = {};
    UINT argumentError = 0;
    VariantInit(result);
    if (step.put) {
        // DISPPARAMS wants a non-const pointer and the step is const, hence the copy.
        VARIANT argument = step.value;
        // IDispatch requires the new value of a property put to be a named argument with this id;
        // passed as a plain positional argument, the call would not count as a valid put.
        DISPID named = DISPID_PROPERTYPUT;
        DISPPARAMS params = {&argument, &named, 1, 1};
        hr = d->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYPUT, &params, nullptr, &exception,
                       &argumentError);
    } else {
        DISPPARAMS params = {nullptr, nullptr, 0, 0};
        hr = d->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, &params, result, &exception,
                       &argumentError);
    }
    if (hr == DISP_E_EXCEPTION) {
        // Unwrapping the code lets one table serve both paths: a quality of 52 must give
        // E_INVALIDARG whether it is returned directly or arrives as the scode of an exception.
        hr = exception.scode;
        // The caller of Invoke owns the strings in EXCEPINFO and must free them.
        SysFreeString(exception.bstrSource);
        SysFreeString(exception.bstrDescription);
        SysFreeString(exception.bstrHelpFile);
    }
    return hr;
}

// Returns void because ASSERT_TRUE leaves the function with a bare return. A failed assertion
// skips the remaining cases, while a failed EXPECT lets the following steps run.
void RunCases(bool throughDispatch) {
    for (const Case& c : Cases()) {
        // A new filter for each case, since many cases begin by reading defaults that an earlier
        // case would have changed.
        ComPtr<IBaseFilter> filter = CreateEncoder();
        ComPtr<IQVH264Encoder> control = ControlOf(filter.Get());
        ASSERT_TRUE(control);
        for (size_t i = 0; i < c.steps.size(); ++i) {
            const Step& step = c.steps[i];
            const Member& member = Find(step.member);
            VARIANT result;
            VariantInit(&result);
            HRESULT hr;
            // On the direct path, a step that puts a read-only member would call an empty
            // std::function and throw std::bad_function_call, so refusal of such puts cannot be
            // expressed in the table.
            if (throughDispatch)
                hr = Dispatch(control.Get(), step, &result);
            else
                hr = step.put ? member.put(control.Get(), step.value) : member.get(control.Get(), &result);
            EXPECT_EQ(step.expected, hr) << c.what << ", step " << i << (throughDispatch ? " (dispatch)" : "");
            // A failed get has no meaningful value: EncodingSpeed, for example, must only return
            // E_NOTIMPL.
            if (!step.put && SUCCEEDED(hr)) {
                EXPECT_TRUE(SameValue(step.value, result)) << c.what << ", step " << i;
            }
            VariantClear(&result);
        }
    }
}

class EncoderControl : public platformtest::ComTest {};

TEST_F(EncoderControl, MembersCheckTheirRangesThroughTheVtable) { RunCases(false); }

TEST_F(EncoderControl, MembersCheckTheirRangesThroughIDispatch) { RunCases(true); }

TEST_F(EncoderControl, GettersRefuseNullAndMethodsAnswer) {
    ComPtr<IBaseFilter> filter = CreateEncoder();
    ComPtr<IQVH264Encoder> c = ControlOf(filter.Get());
    ASSERT_TRUE(c);
    // The null check does not answer with one code throughout: the first three getters give
    // E_INVALIDARG, the next four E_POINTER. Both are pinned as they are, so unifying them would
    // fail here.
    EXPECT_EQ(E_INVALIDARG, c->get_QualityFactor(nullptr));
    EXPECT_EQ(E_INVALIDARG, c->get_OutputFormat(nullptr));
    EXPECT_EQ(E_INVALIDARG, c->get_MaxRtpPacketLength(nullptr));
    EXPECT_EQ(E_POINTER, c->get_Capability(nullptr));
    EXPECT_EQ(E_POINTER, c->get_EnableCompressionEngine(H264COMPRESSIONENGINE_CUDA_HARDWARE, nullptr));
    EXPECT_EQ(E_POINTER, c->get_EnablePrecisionTimeStamp(nullptr));
    EXPECT_EQ(E_POINTER, c->get_EnableDriftCorrector(nullptr));

    // Starts as the opposite of the expected value, so the check below also proves that the getter
    // wrote it.
    VARIANT_BOOL on = VARIANT_FALSE;
    EXPECT_EQ(S_OK, c->get_EnableCompressionEngine(H264COMPRESSIONENGINE_QUICKSYNC_HARDWARE, &on));
    EXPECT_EQ(VARIANT_TRUE, on);
    // 3 is not an accepted engine, and both accessors must refuse it; the cast is needed to pass
    // it at all.
    EXPECT_EQ(E_INVALIDARG, c->get_EnableCompressionEngine(static_cast<eH264COMPRESSIONENGINE>(3), &on));
    EXPECT_EQ(E_INVALIDARG, c->put_EnableCompressionEngine(static_cast<eH264COMPRESSIONENGINE>(3), VARIANT_TRUE));
    // The CUDA switch can be set and read back even though the device members answer
    // kNoCudaDevice; it is a stored setting that does not depend on a device being present.
    EXPECT_EQ(S_OK, c->put_EnableCompressionEngine(H264COMPRESSIONENGINE_CUDA_HARDWARE, VARIANT_FALSE));
    EXPECT_EQ(S_OK, c->get_EnableCompressionEngine(H264COMPRESSIONENGINE_CUDA_HARDWARE, &on));
    EXPECT_EQ(VARIANT_FALSE, on);

    EXPECT_EQ(S_OK, c->SetNextFrameAsKey());
    // Moves the quality off its default first, so that reading 28 afterwards shows the reset took
    // effect.
    EXPECT_EQ(S_OK, c->put_QualityFactor(40));
    EXPECT_EQ(S_OK, c->ResetToDefaults(H264_APILEVEL_1));
    LONG quality = 0;
    c->get_QualityFactor(&quality);
    EXPECT_EQ(28, quality);

    // A real file name is refused with E_NOTIMPL, while null, meaning no file, is accepted.
    BSTR name = SysAllocString(L"table.txt");
    EXPECT_EQ(E_NOTIMPL, c->put_TimeQualityFactorFileName(name));
    EXPECT_EQ(S_OK, c->put_TimeQualityFactorFileName(nullptr));
    // Preset to a non-null string so the check can tell that the getter nulls its output even
    // though it fails. The string itself is still freed through name.
    BSTR got = name;
    EXPECT_EQ(E_NOTIMPL, c->get_TimeQualityFactorFileName(&got));
    EXPECT_EQ(nullptr, got);
    SysFreeString(name);

    // -1 marks values not yet written, so a count of 0 must have come from the call.
    LONG count = -1, installed = -1, required = -1;
    BSTR description = nullptr;
    EXPECT_EQ(S_OK, c->GetCUDAInfo(&count, &description, &installed, &required));
    EXPECT_EQ(0, count);
    EXPECT_EQ(5050, required);
    // The description belongs to the caller; freeing it is harmless if it stayed null.
    SysFreeString(description);
    // Each output is optional, so a caller may ask for just the ones it needs.
    EXPECT_EQ(S_OK, c->GetCUDAInfo(nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(kNoCudaDevice, c->GetCUDADeviceSettings(0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));

    double value = 0;
    BSTR date = SysAllocString(L"1/2/2010 3:04:05 PM");
    EXPECT_EQ(S_OK, c->ConvertDateToPrecisionTimeStamp(date, nullptr, &value));
    // Microseconds since 1 January 1970, with the month read first and no time zone offset
    // applied: 2 January 2010 begins at second 1262390400, 15:04:05 adds 54245, and 1262444645
    // times 1000000 is the expected value.
    EXPECT_EQ(1262444645000000.0, value);
    SysFreeString(date);
}

TEST_F(EncoderControl, DispatchesFromTheModulesTypeLibrary) {
    ComPtr<IBaseFilter> filter = CreateEncoder();
    ComPtr<IDispatch> d;
    ASSERT_EQ(S_OK, filter->QueryInterface(IID_IDispatch, d.OutVoid()));
    UINT count = 0;
    EXPECT_EQ(S_OK, d->GetTypeInfoCount(&count));
    EXPECT_EQ(1u, count);
    EXPECT_EQ(E_POINTER, d->GetTypeInfoCount(nullptr));
    ComPtr<ITypeInfo> info;
    // Only index 0 is valid, as the count of 1 above says.
    EXPECT_EQ(static_cast<HRESULT>(0x8002802B), d->GetTypeInfo(1, 0, info.Out()));
    EXPECT_EQ(E_POINTER, d->GetTypeInfo(0, 0, nullptr));
    ASSERT_EQ(S_OK, d->GetTypeInfo(0, 0, info.Out()));
    TYPEATTR* attr = nullptr;
    ASSERT_EQ(S_OK, info->GetTypeAttr(&attr));
    EXPECT_TRUE(IsEqualIID(IID_IQVH264Encoder, attr->guid));
    // The attributes belong to the type info and must be handed back to it, not freed; the same
    // holds for the TLIBATTR, FUNCDESC and VARDESC structures in the tests below.
    info->ReleaseTypeAttr(attr);

    DISPPARAMS none = {nullptr, nullptr, 0, 0};
    VARIANT result;
    VariantInit(&result);
    // The second argument of Invoke is reserved and must be IID_NULL; any other interface id has
    // to be refused before the member is called.
    EXPECT_EQ(DISP_E_UNKNOWNINTERFACE,
              d->Invoke(1, IID_IDispatch, 0, DISPATCH_PROPERTYGET, &none, &result, nullptr, nullptr));
    // Every member's name gives the dispatch id of the table.
    for (const Member& m : Members()) {
        OLECHAR* name = const_cast<OLECHAR*>(m.name);
        // -1 is not an id in the table, so a lookup that leaves the output untouched fails the
        // comparison.
        DISPID id = -1;
        EXPECT_EQ(S_OK, d->GetIDsOfNames(IID_NULL, &name, 1, 0, &id)) << std::string(m.name, m.name + wcslen(m.name));
        EXPECT_EQ(m.id, id);
    }
    // Methods by dispatch id: SetNextFrameAsKey, ResetToDefaults.
    EXPECT_EQ(S_OK, d->Invoke(17, IID_NULL, 0, DISPATCH_METHOD, &none, nullptr, nullptr, nullptr));
    VARIANT level = Long(0);
    // A method argument is positional, so there are no named arguments here, unlike the property
    // put in Dispatch.
    DISPPARAMS one = {&level, nullptr, 1, 0};
    EXPECT_EQ(S_OK, d->Invoke(18, IID_NULL, 0, DISPATCH_METHOD, &one, nullptr, nullptr, nullptr));
}

// The rows of the interface table: each version's own members.
const struct Version {
    const IID* iid;
    const char* name;
    // Counts only the functions a version adds, with a property's put and get counted separately.
    // The twelve numbers add up to 58, which the type library test relies on for its slot total.
    int members;
} kVersions[] = {
    {&IID_IQVH264EncoderOld1, "IQVH264EncoderOld1", 25},  {&IID_IQVH264EncoderOld2, "IQVH264EncoderOld2", 2},
    {&IID_IQVH264EncoderOld3, "IQVH264EncoderOld3", 4},   {&IID_IQVH264EncoderOld4, "IQVH264EncoderOld4", 2},
    {&IID_IQVH264EncoderOld5, "IQVH264EncoderOld5", 6},   {&IID_IQVH264EncoderOld6, "IQVH264EncoderOld6", 1},
    {&IID_IQVH264EncoderOld7, "IQVH264EncoderOld7", 2},   {&IID_IQVH264EncoderOld8, "IQVH264EncoderOld8", 1},
    {&IID_IQVH264EncoderOld9, "IQVH264EncoderOld9", 4},   {&IID_IQVH264EncoderOld10, "IQVH264EncoderOld10", 4},
    {&IID_IQVH264EncoderOld11, "IQVH264EncoderOld11", 5}, {&IID_IQVH264Encoder, "IQVH264Encoder", 2},
};

// Without an id this gives the name of the type itself, with one the name of that member. Failure
// yields an empty string, which then simply fails to match the expected name.
std::string NameOf(ITypeInfo* info, MEMBERID id = MEMBERID_NIL) {
    BSTR name = nullptr;
    if (FAILED(info->GetDocumentation(id, &name, nullptr, nullptr, nullptr)) || !name) return "";
    // Narrows character by character, which is exact only for ASCII names such as the ones
    // compared here.
    std::string text(name, name + SysStringLen(name));
    SysFreeString(name);
    return text;
}

TEST_F(EncoderControl, TypeLibraryDescribesTwelveVersionsEachItsPredecessorPlusItsRow) {
    ComPtr<ITypeLib> library;
    ASSERT_EQ(S_OK, LoadTypeLib(ModulePath().c_str(), library.Out()));
    TLIBATTR* libraryAttr = nullptr;
    ASSERT_EQ(S_OK, library->GetLibAttr(&libraryAttr));
    EXPECT_TRUE(IsEqualGUID(LIBID_QVH264EncoderLib, libraryAttr->guid));
    EXPECT_EQ(1, libraryAttr->wMajorVerNum);
    EXPECT_EQ(0, libraryAttr->wMinorVerNum);
    library->ReleaseTLibAttr(libraryAttr);
    BSTR help = nullptr;
    // Index -1 asks for the documentation of the library itself and not of one of its types.
    library->GetDocumentation(-1, nullptr, &help, nullptr, nullptr);
    EXPECT_STREQ(L"ORVO H264 Encoder (4.0) Filter Library", help);
    SysFreeString(help);

    // Three slots from IUnknown and four from IDispatch; each version below adds its own to this
    // running total.
    int vtableSlots = 7;  // IUnknown and IDispatch
    std::string predecessor = "IDispatch";
    std::vector<MEMBERID> seenIds;
    // The order of kVersions matters: each pass takes the version before it as the expected base
    // and continues from its slot count, so a row out of place fails both checks.
    for (const Version& v : kVersions) {
        ComPtr<ITypeInfo> dispatch;
        ASSERT_EQ(S_OK, library->GetTypeInfoOfGuid(*v.iid, dispatch.Out())) << v.name;
        EXPECT_EQ(v.name, NameOf(dispatch.Get()));
        TYPEATTR* attr = nullptr;
        dispatch->GetTypeAttr(&attr);
        EXPECT_EQ(TKIND_DISPATCH, attr->typekind) << v.name;
        EXPECT_TRUE(attr->wTypeFlags & TYPEFLAG_FDUAL) << v.name;
        dispatch->ReleaseTypeAttr(attr);

        // The vtable side: the predecessor as its one base, its own row on top.
        HREFTYPE self = 0;
        // For a dual interface, index -1 leads from the dispatch description to its vtable twin.
        // Only the twin lists a version's own functions apart from the inherited ones.
        ASSERT_EQ(S_OK, dispatch->GetRefTypeOfImplType(-1, &self));
        ComPtr<ITypeInfo> face;
        ASSERT_EQ(S_OK, dispatch->GetRefTypeInfo(self, face.Out()));
        face->GetTypeAttr(&attr);
        EXPECT_EQ(TKIND_INTERFACE, attr->typekind);
        EXPECT_EQ(v.members, attr->cFuncs) << v.name;
        EXPECT_EQ(1, attr->cImplTypes);
        vtableSlots += v.members;
        // Four bytes per slot, so this holds for a 32-bit type library. The first version has 7 +
        // 25 = 32 slots and a table of 128 bytes.
        EXPECT_EQ(vtableSlots * 4, attr->cbSizeVft) << v.name;
        face->ReleaseTypeAttr(attr);
        HREFTYPE baseRef = 0;
        ASSERT_EQ(S_OK, face->GetRefTypeOfImplType(0, &baseRef));
        ComPtr<ITypeInfo> base;
        ASSERT_EQ(S_OK, face->GetRefTypeInfo(baseRef, base.Out()));
        EXPECT_EQ(predecessor, NameOf(base.Get())) << v.name;
        predecessor = v.name;

        for (int i = 0; i < v.members; ++i) {
            FUNCDESC* f = nullptr;
            ASSERT_EQ(S_OK, face->GetFuncDesc(i, &f));
            EXPECT_EQ(FUNC_PUREVIRTUAL, f->funckind);
            // vtableSlots already includes this version, so its members are subtracted to reach
            // its first slot. For IQVH264EncoderOld2 the total is 34, and its two members must lie
            // at (34 - 2) * 4 = 128 and at 132.
            EXPECT_EQ((vtableSlots - v.members + i) * 4, f->oVft) << v.name << " member " << i;
            EXPECT_NE(7, f->memid);
            EXPECT_NE(8, f->memid);
            // Collected over all versions, because the ids are checked as one set after the loop.
            seenIds.push_back(f->memid);
            face->ReleaseFuncDesc(f);
        }
    }
    EXPECT_EQ(58 + 7, vtableSlots);
    // Dispatch ids 1..35 without 7 and 8 are all used.
    for (MEMBERID id = 1; id <= 35; ++id) {
        // A property's put and get share an id, so 58 functions cover only 33 ids and duplicates
        // are expected; the search asks only whether an id occurs.
        const bool seen = std::find(seenIds.begin(), seenIds.end(), id) != seenIds.end();
        EXPECT_EQ(id != 7 && id != 8, seen) << "dispatch id " << id;
    }

    ComPtr<ITypeInfo> coclass;
    ASSERT_EQ(S_OK, library->GetTypeInfoOfGuid(CLSID_QVH264Encoder, coclass.Out()));
    TYPEATTR* attr = nullptr;
    coclass->GetTypeAttr(&attr);
    EXPECT_EQ(TKIND_COCLASS, attr->typekind);
    EXPECT_EQ(6, attr->cImplTypes);
    coclass->ReleaseTypeAttr(attr);
    // In the order the coclass lists them. Only the versions up to IQVH264EncoderOld4 appear
    // beside the current one, and IQVMCommon comes last.
    const char* listed[] = {"IQVH264Encoder", "IQVH264EncoderOld4", "IQVH264EncoderOld3", "IQVH264EncoderOld2",
                            "IQVH264EncoderOld1", "IQVMCommon"};
    for (int i = 0; i < 6; ++i) {
        HREFTYPE ref = 0;
        coclass->GetRefTypeOfImplType(i, &ref);
        ComPtr<ITypeInfo> implemented;
        ASSERT_EQ(S_OK, coclass->GetRefTypeInfo(ref, implemented.Out()));
        EXPECT_EQ(listed[i], NameOf(implemented.Get()));
        INT flags = 0;
        coclass->GetImplTypeFlags(i, &flags);
        // Exactly the first entry must carry the default flag, which is what clients see as the
        // main interface of the class.
        EXPECT_EQ(i == 0, (flags & IMPLTYPEFLAG_FDEFAULT) != 0) << listed[i];
    }
}

TEST_F(EncoderControl, TypeLibraryEnumerationsHoldTheInterfacesValues) {
    ComPtr<ITypeLib> library;
    ASSERT_EQ(S_OK, LoadTypeLib(ModulePath().c_str(), library.Out()));
    const struct {
        const char* enumeration;
        const char* constant;
        // Filled from the constants the tests are compiled with, so each row compares the C++
        // declaration with what the type library publishes.
        LONG value;
    } rows[] = {
        {"eH264SYMBOLMODE", "H264SYMBOL_CABAC", H264SYMBOL_CABAC},
        {"eH264RESTRICTFORMATS", "H264RESTRICTFORMATS_AVC1", H264RESTRICTFORMATS_AVC1},
        {"eH264ENCODINGSPEED", "H264SPEED_4", H264SPEED_4},
        {"eH264ENCODINGTHREADS", "H264THREAD_8", H264THREAD_8},
        {"eH264APILEVEL", "H264_APILEVEL_1", H264_APILEVEL_1},
        {"eH264FRAMEINTERVALUNIT", "H264INTERVALUNIT_FRAME", H264INTERVALUNIT_FRAME},
        {"eH264RTPSLICINGMETHOD", "H264RTPSLICINGMETHOD_MACROBLOCKROW", H264RTPSLICINGMETHOD_MACROBLOCKROW},
        {"eH264CAPABILITY", "H264CAPABILITY_CUDA_QUICKSYNC", H264CAPABILITY_CUDA_QUICKSYNC},
        {"eH264COMPRESSIONENGINE", "H264COMPRESSIONENGINE_CUDA_HARDWARE", H264COMPRESSIONENGINE_CUDA_HARDWARE},
        {"eH264OUTPUTFORMAT", "H264FORMAT_HIGH_AVC1", H264FORMAT_HIGH_AVC1},
        {"eH264OUTPUTFORMAT", "H264FORMAT_IPAD", H264FORMAT_IPAD},
    };
    for (const auto& row : rows) {
        bool found = false;
        // The enumerations are found by name, walking the types until the constant turns up; the
        // found flag ends both loops.
        for (UINT t = 0; t < library->GetTypeInfoCount() && !found; ++t) {
            ComPtr<ITypeInfo> info;
            library->GetTypeInfo(t, info.Out());
            if (NameOf(info.Get()) != row.enumeration) continue;
            TYPEATTR* attr = nullptr;
            info->GetTypeAttr(&attr);
            // Copied out before the attributes are released. A type of another kind counts as
            // having no constants, so its variables are not read as enumeration values.
            const int count = attr->typekind == TKIND_ENUM ? attr->cVars : 0;
            info->ReleaseTypeAttr(attr);
            for (int i = 0; i < count && !found; ++i) {
                VARDESC* var = nullptr;
                info->GetVarDesc(i, &var);
                if (NameOf(info.Get(), var->memid) == row.constant) {
                    found = true;
                    // The value is stored inside the VARDESC, so it has to be read before the
                    // release below.
                    EXPECT_EQ(row.value, V_I4(var->lpvarValue)) << row.constant;
                }
                // Reached on the matching pass too, because the loop ends by its condition and not
                // by a break.
                info->ReleaseVarDesc(var);
            }
        }
        // Without this check, a constant missing from the library would pass unnoticed, as the
        // value comparison would never run.
        EXPECT_TRUE(found) << row.enumeration << "." << row.constant;
    }
}

}  // namespace
}  // namespace encodertest
