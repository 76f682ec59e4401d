// What the DMO encoders say of themselves (IWMCodecProps, IWMCodecStrings)
// and the Windows Media codec keys of IPropertyBag.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "DmoFixture.h"
#include "guarded_buffer.h"

namespace dmotest {
namespace {

// Checks what the standard encoder DMO accepts and reports through IPropertyBag, and what
// IWMCodecProps and IWMCodecStrings say, the last for the advanced DMO too. The fixture makes one
// DMO per test and keeps both its interfaces and a pointer to the object. Values go in through the
// bag, and their effect is read back from the bag where a key can be read, or else from the engine
// settings behind the object. Output parameters often start with a wrong value, so that a call
// which writes nothing is noticed.
class DmoProperties : public platformtest::ComTest {
protected:
    void SetUp() override {
        ComTest::SetUp();
        dmo_ = CreateDmo(false, root_.Key(), &object_);
        bag_ = dmo_.As<IPropertyBag>(IID_IPropertyBag);
        // A fatal failure in SetUp keeps the test body from running, so the tests can use bag_
        // without checking it.
        ASSERT_TRUE(bag_);
    }
    // Builds the number as VT_I4 and converts it in place when another type is asked for. A failed
    // conversion returns E_UNEXPECTED, which no test expects from the bag, so it cannot pass for
    // the bag's own answer.
    HRESULT WriteNumber(const wchar_t* name, LONG value, VARTYPE type = VT_I4) {
        VARIANT v;
        VariantInit(&v);
        v.vt = VT_I4;
        v.lVal = value;
        if (type != VT_I4 && FAILED(VariantChangeType(&v, &v, 0, type))) return E_UNEXPECTED;
        return bag_->Write(name, &v);
    }
    HRESULT WriteFlag(const wchar_t* name, bool value) {
        VARIANT v;
        VariantInit(&v);
        v.vt = VT_BOOL;
        // VARIANT_TRUE is -1, so a C++ bool must not be stored directly.
        v.boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
        return bag_->Write(name, &v);
    }
    // Reads the engine's settings directly, because the bag refuses to read _VBRQUALITY back.
    LONG QualityFactor() const { return object_->EngineFrame().m_settings.QualityFactor; }

    // Members are destroyed in reverse order, so the settings root declared first outlives the
    // interfaces below it.
    frontend::ScratchSettingsRoot root_;
    ComPtr<IMediaObject> dmo_;
    // A plain pointer that holds no reference of its own; it is good only as long as dmo_ keeps
    // the object alive.
    CH264EncoderDMO* object_ = nullptr;
    ComPtr<IPropertyBag> bag_;
};

TEST_F(DmoProperties, QualityKeySetsTheQualityFactor) {
    // The rows fit 51 - quality * 35 / 100 in integer arithmetic, with the quality first limited
    // to 0 to 100. For 75 that is 2625 / 100 = 26 and a factor of 25; for 99 it is 34 and 17,
    // where rounding to nearest would give 16. -5 acts as 0 and 150 as 100.
    const struct {
        LONG quality;
        LONG factor;
    } rows[] = {{0, 51}, {50, 34}, {75, 25}, {100, 16}, {-5, 51}, {150, 16}, {1, 51}, {99, 17}};
    for (const auto& row : rows) {
        EXPECT_EQ(S_OK, WriteNumber(L"_VBRQUALITY", row.quality));
        EXPECT_EQ(row.factor, QualityFactor()) << "quality " << row.quality;
        EXPECT_EQ(0, object_->EngineFrame().m_settings.EnableRateControl);
    }
    // Any integer variant carries the number.
    EXPECT_EQ(S_OK, WriteNumber(L"_VBRQUALITY", 50, VT_UI1));
    EXPECT_EQ(34, QualityFactor());
    EXPECT_EQ(S_OK, WriteNumber(L"_VBRQUALITY", 75, VT_I2));
    EXPECT_EQ(25, QualityFactor());
}

TEST_F(DmoProperties, WrittenValuesOfAnotherTypeAreRefusedAndChangeNothing) {
    // Sets a known state: 50 gives the factor 34. The values refused below would mean 100, and so
    // a factor of 16, if one of them were converted after all.
    ASSERT_EQ(S_OK, WriteNumber(L"_VBRQUALITY", 50));
    VARIANT text;
    VariantInit(&text);
    text.vt = VT_BSTR;
    // The text and the real number could both be converted to 100. The bag goes by the variant's
    // type and refuses them anyway.
    text.bstrVal = SysAllocString(L"100");
    VARIANT empty;
    VariantInit(&empty);
    VARIANT real;
    VariantInit(&real);
    real.vt = VT_R8;
    real.dblVal = 100.0;
    VARIANT unknown;
    VariantInit(&unknown);
    unknown.vt = VT_UNKNOWN;
    unknown.punkVal = nullptr;
    LONG number = 100;
    VARIANT byReference;
    VariantInit(&byReference);
    // Even a reference to a LONG is refused; the value has to be in the variant itself.
    byReference.vt = VT_I4 | VT_BYREF;
    byReference.plVal = &number;
    for (const wchar_t* name : {L"_VBRQUALITY", L"_VIDEOWINDOW", L"_KEYDIST", L"_ASFOVERHEADPERFRAME", L"_VBRENABLED",
                                L"_LIVEENCODE"}) {
        for (VARIANT* v : {&text, &empty, &real, &unknown, &byReference})
            EXPECT_EQ(DISP_E_TYPEMISMATCH, bag_->Write(name, v)) << std::string(name, name + wcslen(name));
    }
    EXPECT_EQ(34, QualityFactor());
    VARIANT large;
    VariantInit(&large);
    large.vt = VT_UI4;
    // 0x80000000 is 2147483648, one more than a LONG can hold. The type is an accepted integer
    // type, so the error is an overflow and not a mismatch.
    large.ulVal = 0x80000000u;
    EXPECT_EQ(DISP_E_OVERFLOW, bag_->Write(L"_KEYDIST", &large));
    // The text is the one variant here that owns memory; the others need no clearing.
    VariantClear(&text);
    // The complexity is not read: any value is taken.
    EXPECT_EQ(S_OK, bag_->Write(L"_COMPLEXITY", &empty));
}

TEST_F(DmoProperties, KeysOfTheCodecAndTheirErrors) {
    EXPECT_EQ(S_OK, WriteFlag(L"_VBRENABLED", true));
    VARIANT v;
    VariantInit(&v);
    ASSERT_EQ(S_OK, bag_->Read(L"_VBRENABLED", &v, nullptr));
    EXPECT_EQ(VT_BOOL, v.vt);
    EXPECT_EQ(VARIANT_TRUE, v.boolVal);
    // A flag key takes a number as well, with 0 meaning false.
    EXPECT_EQ(S_OK, WriteNumber(L"_VBRENABLED", 0));
    ASSERT_EQ(S_OK, bag_->Read(L"_VBRENABLED", &v, nullptr));
    EXPECT_EQ(VARIANT_FALSE, v.boolVal);

    // A zero window is a failure of the value, reported differently from the E_INVALIDARG of an
    // unknown key.
    EXPECT_EQ(E_FAIL, WriteNumber(L"_VIDEOWINDOW", 0));
    EXPECT_EQ(S_OK, WriteNumber(L"_VIDEOWINDOW", 3000));
    EXPECT_EQ(E_INVALIDARG, bag_->Read(L"_VIDEOWINDOW", &v, nullptr)) << "written, never read";
    for (const wchar_t* name : {L"_KEYDIST", L"_ASFOVERHEADPERFRAME"}) EXPECT_EQ(S_OK, WriteNumber(name, 7));
    EXPECT_EQ(S_OK, WriteFlag(L"_LIVEENCODE", true));

    for (const wchar_t* name : {L"_TOTALFRAMES", L"_CODEDFRAMES", L"_ZEROBYTEFRAMES"}) {
        // Emptying the variant before each read makes sure that the type checked below was written
        // by this read and not by the one before.
        VariantInit(&v);
        ASSERT_EQ(S_OK, bag_->Read(name, &v, nullptr));
        EXPECT_EQ(VT_I4, v.vt);
        EXPECT_EQ(0, v.lVal) << "nothing streamed yet";
    }
    EXPECT_EQ(E_INVALIDARG, WriteNumber(L"_vbrquality", 50)) << "names are compared case-sensitively";
    EXPECT_EQ(E_INVALIDARG, WriteNumber(L"_NOSUCHKEY", 50));
    EXPECT_EQ(E_INVALIDARG, bag_->Read(L"_VBRQUALITY", &v, nullptr)) << "written, never read";
    EXPECT_EQ(E_POINTER, bag_->Read(nullptr, &v, nullptr));
    EXPECT_EQ(E_POINTER, bag_->Read(L"_CODEDFRAMES", nullptr, nullptr));
    EXPECT_EQ(E_POINTER, bag_->Write(nullptr, &v));
    EXPECT_EQ(E_POINTER, bag_->Write(L"_KEYDIST", nullptr));
}

TEST_F(DmoProperties, CodecPropertiesAreDwords) {
    auto props = dmo_.As<IWMCodecProps>(IID_IWMCodecProps);
    ASSERT_TRUE(props);
    const struct {
        const wchar_t* name;
        DWORD value;
    } rows[] = {{L"_COMPLEXITYEXMAX", 2}, {L"_COMPLEXITYEXOFFLINE", 0}, {L"_COMPLEXITYEXLIVE", 0},
                {L"_PASSESRECOMMENDED", 1}};
    for (const auto& row : rows) {
        // The type and the value start out wrong on purpose: two of the rows expect 0, which would
        // pass unnoticed from a zeroed variable.
        WMT_PROP_DATATYPE type = WMT_TYPE_BINARY;
        DWORD value = 0xDEADBEEF, size = sizeof value;
        ASSERT_EQ(S_OK, props->GetCodecProp(0, row.name, &type, reinterpret_cast<BYTE*>(&value), &size));
        EXPECT_EQ(WMT_TYPE_DWORD, type);
        EXPECT_EQ(4u, size);
        EXPECT_EQ(row.value, value);
    }
    WMT_PROP_DATATYPE type = WMT_TYPE_BINARY;
    DWORD size = 0;
    EXPECT_EQ(S_OK, props->GetCodecProp(0, L"_PASSESRECOMMENDED", &type, nullptr, &size)) << "the size it needs";
    EXPECT_EQ(4u, size);
    // A value buffer shorter than a DWORD, ending at a no-access page.
    testsupport::GuardedBuffer shortValue(3);
    // The size goes in as the room available and comes back as the room needed, 3 and then 4.
    // Writing a whole DWORD regardless would run into the no-access page.
    size = 3;
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER),
              props->GetCodecProp(0, L"_COMPLEXITYEXMAX", &type, shortValue.data(), &size));
    EXPECT_EQ(4u, size);
    DWORD value = 0;
    size = 4;
    EXPECT_EQ(E_POINTER, props->GetCodecProp(0, L"_COMPLEXITYEXMAX", &type, reinterpret_cast<BYTE*>(&value), nullptr));
    EXPECT_EQ(E_POINTER, props->GetCodecProp(0, L"_COMPLEXITYEXMAX", nullptr, reinterpret_cast<BYTE*>(&value), &size));
    EXPECT_EQ(E_POINTER, props->GetCodecProp(0, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size));
    // Names are case-sensitive here too, but an unknown one gives E_NOTIMPL where the property bag
    // gives E_INVALIDARG.
    EXPECT_EQ(E_NOTIMPL, props->GetCodecProp(0, L"_complexityexmax", &type, reinterpret_cast<BYTE*>(&value), &size));
    EXPECT_EQ(E_NOTIMPL, props->GetFormatProp(nullptr, L"_COMPLEXITYEXMAX", &type, reinterpret_cast<BYTE*>(&value), &size));
}

TEST_F(DmoProperties, NamesAndDescriptionsWithTheirLengths) {
    // The lengths count characters, not bytes: the first name has 25 and its zero makes 26, and
    // "Advanced " adds nine to give 35.
    const struct {
        bool advanced;
        const wchar_t* name;
        ULONG length;  // with the terminating zero
    } rows[] = {{false, L"ORVO H264 Encoder 4 (DMO)", 26}, {true, L"ORVO H264 Encoder Advanced 4 (DMO)", 35}};
    for (const auto& row : rows) {
        ComPtr<IMediaObject> dmo = CreateDmo(row.advanced, root_.Key());
        auto strings = dmo.As<IWMCodecStrings>(IID_IWMCodecStrings);
        ASSERT_TRUE(strings);
        const ULONG expected = row.length;
        for (int description = 0; description < 2; ++description) {
            // Lets the same checks run on both methods, which are expected to return the same text
            // and length.
            auto call = [&](ULONG length, WCHAR* buffer, ULONG* out) {
                return description ? strings->GetDescription(nullptr, length, buffer, out)
                                   : strings->GetName(nullptr, length, buffer, out);
            };
            WCHAR buffer[64];
            ULONG length = 0;
            ASSERT_EQ(S_OK, call(64, buffer, &length));
            EXPECT_EQ(expected, length);
            EXPECT_STREQ(row.name, buffer);
            length = 0;
            EXPECT_EQ(S_OK, call(0, nullptr, &length)) << "the length it needs";
            EXPECT_EQ(expected, length);
            // A buffer one character short, ending at a no-access page.
            testsupport::GuardedBuffer shortBuffer((expected - 1) * sizeof(WCHAR));
            // For the first name this is 25 characters or 50 bytes, room for the text but not for
            // its zero. That counts as too small, and the full length is still reported.
            length = 0;
            EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER),
                      call(expected - 1, reinterpret_cast<WCHAR*>(shortBuffer.data()), &length));
            EXPECT_EQ(expected, length);
            EXPECT_EQ(E_POINTER, call(64, buffer, nullptr));
        }
    }
}

}  // namespace
}  // namespace dmotest
