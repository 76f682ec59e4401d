// The product module's filter and its interfaces: the interface table, COM
// identity, IAMVideoCompression, the property pages, IPersistStream, and
// unloading.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "EncoderTestFixture.h"
#include "H264Encoder.h"

namespace encodertest {
namespace {

// Exercises the filter as a COM client would, creating it from the product module and reaching it
// through QueryInterface. The tests check that its interfaces belong to one object, that reported
// sizes match the text written, and that settings pass from one filter to another through a
// stream. Each test makes its own filter and drops its references on leaving. The unload test
// relies on this, because it expects the module to hold no live objects when it starts.
class EncoderModule : public platformtest::ComTest {};

TEST_F(EncoderModule, AnswersEveryInterfaceOfItsTableWithOneIdentity) {
    HRESULT hr = S_OK;
    ComPtr<IBaseFilter> filter = CreateEncoder(&hr);
    ASSERT_TRUE(filter) << std::hex << hr;
    ComPtr<IUnknown> identity;
    // COM requires a query for IUnknown to give the same pointer each time, so this one is the
    // yardstick for the interfaces below.
    ASSERT_EQ(S_OK, filter->QueryInterface(IID_IUnknown, identity.OutVoid()));

    // Twelve versions of the control interface plus IDispatch must give one pointer. A single
    // method table therefore serves them all, and moving or inserting a method would break callers
    // that hold an older version.
    const IID* const controlIds[] = {&IID_IQVH264Encoder,      &IID_IQVH264EncoderOld1,  &IID_IQVH264EncoderOld2,
                                     &IID_IQVH264EncoderOld3,  &IID_IQVH264EncoderOld4,  &IID_IQVH264EncoderOld5,
                                     &IID_IQVH264EncoderOld6,  &IID_IQVH264EncoderOld7,  &IID_IQVH264EncoderOld8,
                                     &IID_IQVH264EncoderOld9,  &IID_IQVH264EncoderOld10, &IID_IQVH264EncoderOld11,
                                     &IID_IDispatch};
    ComPtr<IQVH264Encoder> control = ControlOf(filter.Get());
    ASSERT_TRUE(control);
    // A client of the oldest versions asks first; asking changes no setting.
    ASSERT_EQ(S_OK, control->put_IFrameIntervalUnit(H264INTERVALUNIT_FRAME));
    for (const IID* iid : controlIds) {
        ComPtr<IUnknown> p;
        ASSERT_EQ(S_OK, filter->QueryInterface(*iid, p.OutVoid()));
        // Compares the raw interface pointers, not the identities. This is stricter than COM
        // demands and is what shows that the versions share one table.
        EXPECT_EQ(static_cast<IUnknown*>(control.Get()), p.Get()) << "one pointer for every version";
    }
    // Starts from a value other than the expected one, so a getter that writes nothing is caught.
    eH264FRAMEINTERVALUNIT unit = H264INTERVALUNIT_PFRAME;
    EXPECT_EQ(S_OK, control->get_IFrameIntervalUnit(&unit));
    EXPECT_EQ(H264INTERVALUNIT_FRAME, unit);

    const IID* const others[] = {&IID_IBaseFilter,          &IID_IMediaFilter,         &IID_IPersist,
                                 &IID_IPersistStream,       &IID_IAMVideoCompression,  &IID_ISpecifyPropertyPages};
    for (const IID* iid : others) {
        ComPtr<IUnknown> p;
        ASSERT_EQ(S_OK, filter->QueryInterface(*iid, p.OutVoid()));
        ComPtr<IUnknown> back;
        // These interfaces may sit at different addresses in the object, so each is asked for
        // IUnknown again and just that result is compared.
        ASSERT_EQ(S_OK, p->QueryInterface(IID_IUnknown, back.OutVoid()));
        EXPECT_EQ(identity.Get(), back.Get());
    }
    ComPtr<IUnknown> none;
    EXPECT_EQ(E_NOINTERFACE, filter->QueryInterface(IID_IMediaSeeking, none.OutVoid()));
    EXPECT_EQ(E_POINTER, filter->QueryInterface(IID_IBaseFilter, nullptr));

    CLSID clsid = GUID_NULL;
    EXPECT_EQ(S_OK, filter->GetClassID(&clsid));
    EXPECT_TRUE(IsEqualCLSID(CLSID_QVH264Encoder, clsid));
    FILTER_INFO info = {};
    EXPECT_EQ(S_OK, filter->QueryFilterInfo(&info));

    // The output pin answers IAMVideoCompression for the filter.
    IPin* out = platformtest::PinOf(filter.Get(), PINDIR_OUTPUT);
    ASSERT_TRUE(out);
    PIN_INFO pin = {};
    out->QueryPinInfo(&pin);
    EXPECT_STREQ(L"XForm Out", pin.achName);
    // QueryPinInfo adds a reference to the filter it returns. Keeping it would hold the filter
    // alive, and the module would then refuse to unload. It must also go before the structure is
    // filled again for the input pin.
    if (pin.pFilter) pin.pFilter->Release();
    ComPtr<IAMVideoCompression> compression;
    EXPECT_EQ(S_OK, out->QueryInterface(IID_IAMVideoCompression, compression.OutVoid()));
    IPin* in = platformtest::PinOf(filter.Get(), PINDIR_INPUT);
    ASSERT_TRUE(in);
    in->QueryPinInfo(&pin);
    EXPECT_STREQ(L"XForm In", pin.achName);
    if (pin.pFilter) pin.pFilter->Release();
}

TEST_F(EncoderModule, VideoCompressionReportsTheCodecAndStoresNothing) {
    ComPtr<IBaseFilter> filter = CreateEncoder();
    ComPtr<IAMVideoCompression> c;
    ASSERT_EQ(S_OK, filter->QueryInterface(IID_IAMVideoCompression, c.OutVoid()));

    int versionBytes = 0, descriptionBytes = 0;
    long keyFrameRate = 0, capabilities = 0;
    // With null text buffers the call works as a size query and writes the byte counts needed.
    EXPECT_EQ(S_OK, c->GetInfo(nullptr, &versionBytes, nullptr, &descriptionBytes, &keyFrameRate, nullptr, nullptr,
                               &capabilities));
    // Counts bytes with the terminator: three characters and a null at two bytes each make 8. The
    // description has 21 characters, so 22 x 2 = 44.
    EXPECT_EQ(8, versionBytes);
    EXPECT_EQ(44, descriptionBytes);
    EXPECT_EQ(20, keyFrameRate);
    EXPECT_EQ(CompressionCaps_CanKeyFrame | CompressionCaps_CanBFrame, capabilities);

    // Sizes in bytes; a short buffer ends at its last whole character.
    const struct {
        int bytes;
        const wchar_t* version;
    } rows[] = {{8, L"4.0"}, {4, L"4"}, {6, L"4."}, {20, L"4.0"}};
    // Six bytes hold three wide characters, and one of them goes to the terminator, which leaves
    // "4." as the text.
    for (const auto& row : rows) {
        wchar_t buffer[16];
        wmemset(buffer, L'#', 16);
        int bytes = row.bytes;
        EXPECT_EQ(S_OK, c->GetInfo(buffer, &bytes, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
        EXPECT_STREQ(row.version, buffer) << row.bytes;
        // Looks at the first character after the permitted area. For 6 bytes that is index 3. For
        // 8 or 20 bytes it is index 4, just after the terminator of the full text.
        EXPECT_EQ(L'#', buffer[row.bytes < 8 ? row.bytes / 2 : 4]) << "nothing written past " << row.bytes;
    }
    wchar_t description[32] = {};
    int bytes = sizeof description;
    EXPECT_EQ(S_OK, c->GetInfo(nullptr, nullptr, description, &bytes, nullptr, nullptr, nullptr, nullptr));
    EXPECT_STREQ(L"ORVO H264 Codec (4.0)", description);
    // One byte cannot hold even the terminator, so nothing is written, yet the call still
    // succeeds.
    int one = 1;
    wchar_t untouched = L'#';
    EXPECT_EQ(S_OK, c->GetInfo(&untouched, &one, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(L'#', untouched);

    // Setters that store nothing fail; getters always write.
    EXPECT_EQ(E_NOTIMPL, c->put_KeyFrameRate(12));
    EXPECT_EQ(E_NOTIMPL, c->put_PFramesPerKeyFrame(3));
    // The 77 shows that the getter really writes. The -1 shows that the 12 put before was not
    // kept, and it also differs from the 20 that GetInfo reports.
    long value = 77;
    EXPECT_EQ(S_OK, c->get_KeyFrameRate(&value));
    EXPECT_EQ(-1, value);
    value = 77;
    EXPECT_EQ(S_OK, c->get_PFramesPerKeyFrame(&value));
    EXPECT_EQ(-1, value);
    EXPECT_EQ(E_POINTER, c->get_KeyFrameRate(nullptr));
    // S_FALSE counts as success under SUCCEEDED although nothing is stored, so a caller has to
    // compare with S_OK to notice. The key frame setters above fail outright instead.
    EXPECT_EQ(S_FALSE, c->put_Quality(0.5));
    double quality = 0.5;
    EXPECT_EQ(S_FALSE, c->get_Quality(&quality));
    EXPECT_EQ(-1.0, quality) << "the default quality";
    EXPECT_EQ(E_POINTER, c->get_Quality(nullptr));
    EXPECT_EQ(S_FALSE, c->put_WindowSize(10));
    DWORDLONG window = 10;
    EXPECT_EQ(S_FALSE, c->get_WindowSize(&window));
    EXPECT_EQ(0u, window);
    EXPECT_EQ(E_POINTER, c->get_WindowSize(nullptr));
    EXPECT_EQ(S_FALSE, c->OverrideKeyFrame(3));
    EXPECT_EQ(S_FALSE, c->OverrideFrameSize(3, 1000));
}

TEST_F(EncoderModule, NamesItsTwoPropertyPages) {
    ComPtr<IBaseFilter> filter = CreateEncoder();
    ComPtr<ISpecifyPropertyPages> pages;
    ASSERT_EQ(S_OK, filter->QueryInterface(IID_ISpecifyPropertyPages, pages.OutVoid()));
    CAUUID ids = {};
    ASSERT_EQ(S_OK, pages->GetPages(&ids));
    // Stops the test on a wrong count, because the array is indexed next.
    ASSERT_EQ(2u, ids.cElems);
    EXPECT_TRUE(IsEqualGUID(CLSID_H264EncoderProperties, ids.pElems[0]));
    EXPECT_TRUE(IsEqualGUID(CLSID_H264EncoderPropertiesAbout, ids.pElems[1]));
    EXPECT_FALSE(IsEqualGUID(ids.pElems[0], ids.pElems[1]));
    // GetPages allocates the array with the COM task allocator and leaves it to the caller to
    // free.
    CoTaskMemFree(ids.pElems);
    EXPECT_EQ(E_POINTER, pages->GetPages(nullptr));
}

TEST_F(EncoderModule, KeepsTheSettingsInAGraphFile) {
    ComPtr<IBaseFilter> filter = CreateEncoder();
    ComPtr<IPersistStream> persist;
    ASSERT_EQ(S_OK, filter->QueryInterface(IID_IPersistStream, persist.OutVoid()));
    ULARGE_INTEGER size = {};
    EXPECT_EQ(S_OK, persist->GetSizeMax(&size));
    // This is an upper bound for reserving space. The Save below writes 104 bytes, well under it.
    EXPECT_EQ(612u, size.QuadPart);
    ComPtr<IQVH264Encoder> control = ControlOf(filter.Get());
    ASSERT_EQ(S_OK, control->put_QualityFactor(41));
    ASSERT_EQ(S_OK, control->put_MaxBitRate(7000000));

    ComPtr<IStream> stream;
    // TRUE makes the stream own its memory, which goes with the last reference.
    ASSERT_EQ(S_OK, CreateStreamOnHGlobal(nullptr, TRUE, stream.Out()));
    ASSERT_EQ(S_OK, persist->Save(stream.Get(), TRUE));
    STATSTG stat = {};
    stream->Stat(&stat, STATFLAG_NONAME);
    EXPECT_EQ(104u, stat.cbSize.QuadPart);

    // A second filter is used so that the two values can have come just from the stream and not
    // from the first filter's state.
    ComPtr<IBaseFilter> other = CreateEncoder();
    ComPtr<IPersistStream> otherPersist;
    ASSERT_EQ(S_OK, other->QueryInterface(IID_IPersistStream, otherPersist.OutVoid()));
    LARGE_INTEGER zero = {};
    // Save leaves the position at the end of the data, so without rewinding Load would find
    // nothing to read.
    stream->Seek(zero, STREAM_SEEK_SET, nullptr);
    ASSERT_EQ(S_OK, otherPersist->Load(stream.Get()));
    ComPtr<IQVH264Encoder> otherControl = ControlOf(other.Get());
    LONG value = 0;
    otherControl->get_QualityFactor(&value);
    EXPECT_EQ(41, value);
    otherControl->get_MaxBitRate(&value);
    EXPECT_EQ(7000000, value);
    CLSID clsid = GUID_NULL;
    EXPECT_EQ(S_OK, persist->GetClassID(&clsid));
    EXPECT_TRUE(IsEqualCLSID(CLSID_QVH264Encoder, clsid));
}

TEST_F(EncoderModule, UnloadsOnlyWhenNoFilterLives) {
    HMODULE module = ProductModule();
    ASSERT_TRUE(module);
    auto canUnload = reinterpret_cast<HRESULT(WINAPI*)()>(
        reinterpret_cast<void*>(GetProcAddress(module, "DllCanUnloadNow")));
    ASSERT_TRUE(canUnload);
    // Also depends on what ran before in the same process: a filter leaked by an earlier test
    // would make this S_FALSE.
    EXPECT_EQ(S_OK, canUnload());
    {
        // The inner scope matters: the smart pointer drops the last reference at its closing
        // brace, before the next unload query.
        ComPtr<IBaseFilter> filter = CreateEncoder();
        ASSERT_TRUE(filter);
        EXPECT_EQ(S_FALSE, canUnload());
    }
    EXPECT_EQ(S_OK, canUnload());
    auto getClassObject = reinterpret_cast<HRESULT(WINAPI*)(REFCLSID, REFIID, void**)>(
        reinterpret_cast<void*>(GetProcAddress(module, "DllGetClassObject")));
    void* object = nullptr;
    // An interface id stands in for a class the module does not make, so the request must fail on
    // the class before a factory is looked for.
    EXPECT_EQ(CLASS_E_CLASSNOTAVAILABLE, getClassObject(IID_IUnknown, IID_IClassFactory, &object));
}

}  // namespace
}  // namespace encodertest
