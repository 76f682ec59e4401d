// What the Quick Sync object makes of an input type: accepted or refused, and
// the encoder's and the VPP stage's frame descriptions once it is set.
#include <gtest/gtest.h>

#include <cstring>

#include "EncoderParameters.h"
#include "QsvFilterFixture.h"
#include "QsvVideoTypes.h"
#include "temp_folder.h"

using qsvtest::QsvFilterTest;
using qsvtest::VideoFormat;

namespace {

constexpr DWORD kNV12 = MAKEFOURCC('N', 'V', '1', '2');
constexpr DWORD kI420 = MAKEFOURCC('I', '4', '2', '0');
constexpr DWORD kIYUV = MAKEFOURCC('I', 'Y', 'U', 'V');
constexpr DWORD kYV12 = MAKEFOURCC('Y', 'V', '1', '2');
constexpr DWORD kYUY2 = MAKEFOURCC('Y', 'U', 'Y', '2');
constexpr DWORD kUYVY = MAKEFOURCC('U', 'Y', 'V', 'Y');

// One row is an input type with the results expected of it. aspectX, aspectY and interlace reach
// the type only when videoInfo2 is set. In a refused row the fields after expected are zero and
// are not compared.
struct InputCase {
  const char* what;
  VideoFormat format;
  bool videoInfo2;
  DWORD aspectX, aspectY, interlace;
  DWORD storedRate;  // "TargetFrameRate" in hundredths, 0 for none
  HRESULT expected;
  // When accepted:
  mfxU16 cropW, cropH, width, height;
  mfxU32 vppFourcc;
  // swap is TRUE for I420 and IYUV, whose U plane comes before V, while the VPP input is described
  // as YV12. csc is TRUE for the RGB32 rows that are 641 wide or bottom-up, and FALSE for the 640
  // wide top-down one.
  BOOL swap, csc;
  // The aspect of one pixel, not of the picture: 720x576 shown at 4:3 gives (4 x 576):(3 x 720) =
  // 2304:2160 = 16:15.
  mfxU16 aspectW, aspectH;
  // A stored rate goes before the rate of the type: 2997 turns the 30/1 of a plain type into
  // 30000/1001, and 2500 becomes 25/1.
  mfxU32 rateN, rateD;
  mfxU16 picStruct;
};

// The crop size is the picture without an odd last column or row. The coded width is a multiple of
// 16 and the coded height a multiple of 32, so 176x144 is coded as 176x160 and 1920x1080 as
// 1920x1088 (34 x 32). 2560x1600 is 4,096,000 pixels, which puts it past the limit for YUY2. A
// negative height means a top-down picture.
const InputCase kInputs[] = {
    // A FORMAT_VideoInfo type shows its picture at the bitmap's own aspect;
    // the standard aspects come out unreduced.
    {"1080p I420", {kI420, 1920, 1080}, false, 0, 0, 0, 0, S_OK, 1920, 1080, 1920, 1088, MFX_FOURCC_YV12, TRUE,
     FALSE, 144, 144, 30, 1, MFX_PICSTRUCT_PROGRESSIVE},
    {"IYUV swaps too", {kIYUV, 176, 144}, false, 0, 0, 0, 0, S_OK, 176, 144, 176, 160, MFX_FOURCC_YV12, TRUE, FALSE, 1,
     1, 30, 1, MFX_PICSTRUCT_PROGRESSIVE},
    {"YV12 keeps its order", {kYV12, 176, 144}, false, 0, 0, 0, 0, S_OK, 176, 144, 176, 160, MFX_FOURCC_YV12, FALSE,
     FALSE, 1, 1, 30, 1, MFX_PICSTRUCT_PROGRESSIVE},
    {"odd sizes lose their last column and row", {kNV12, 177, 145}, false, 0, 0, 0, 0, S_OK, 176, 144, 176, 160,
     MFX_FOURCC_NV12, FALSE, FALSE, 1, 1, 30, 1, MFX_PICSTRUCT_PROGRESSIVE},
    {"above 4,000,000 pixels only NV12: YUY2", {kYUY2, 2560, 1600}, false, 0, 0, 0, 0, VFW_E_TYPE_NOT_ACCEPTED, 0, 0, 0, 0, 0, FALSE, FALSE, 0, 0, 0, 0, 0},
    {"above 4,000,000 pixels only NV12: NV12", {kNV12, 2560, 1600}, false, 0, 0, 0, 0, S_OK, 2560, 1600, 2560, 1600,
     MFX_FOURCC_NV12, FALSE, FALSE, 1, 1, 30, 1, MFX_PICSTRUCT_PROGRESSIVE},
    {"RGB32 one above a multiple of 16, top-down", {BI_RGB, 641, -480}, false, 0, 0, 0, 0, S_OK, 640, 480, 640, 480,
     MFX_FOURCC_RGB4, FALSE, TRUE, 12, 12, 30, 1, MFX_PICSTRUCT_PROGRESSIVE},
    {"RGB32 640 wide, top-down", {BI_RGB, 640, -480}, false, 0, 0, 0, 0, S_OK, 640, 480, 640, 480, MFX_FOURCC_RGB4,
     FALSE, FALSE, 12, 12, 30, 1, MFX_PICSTRUCT_PROGRESSIVE},
    {"RGB32 bottom-up", {BI_RGB, 640, 480}, false, 0, 0, 0, 0, S_OK, 640, 480, 640, 480, MFX_FOURCC_RGB4, FALSE, TRUE,
     12, 12, 30, 1, MFX_PICSTRUCT_PROGRESSIVE},
    {"720x576 at 4:3", {kNV12, 720, 576}, true, 4, 3, 0, 0, S_OK, 720, 576, 720, 576, MFX_FOURCC_NV12, FALSE, FALSE,
     16, 15, 30, 1, MFX_PICSTRUCT_PROGRESSIVE},
    {"a stored target rate of 29.97", {kNV12, 176, 144}, false, 0, 0, 0, 2997, S_OK, 176, 144, 176, 160,
     MFX_FOURCC_NV12, FALSE, FALSE, 1, 1, 30000, 1001, MFX_PICSTRUCT_PROGRESSIVE},
    {"no frame duration and no stored rate", {kNV12, 176, 144, 0}, false, 0, 0, 0, 0, VFW_E_TYPE_NOT_ACCEPTED, 0, 0, 0, 0, 0, FALSE, FALSE, 0, 0, 0, 0, 0},
    {"no frame duration but a stored rate", {kNV12, 176, 144, 0}, false, 0, 0, 0, 2500, S_OK, 176, 144, 176, 160,
     MFX_FOURCC_NV12, FALSE, FALSE, 1, 1, 25, 1, MFX_PICSTRUCT_PROGRESSIVE},
    {"top field first", {kNV12, 720, 576}, true, 4, 3, AMINTERLACE_IsInterlaced | AMINTERLACE_Field1First, 0, S_OK,
     720, 576, 720, 576, MFX_FOURCC_NV12, FALSE, FALSE, 16, 15, 30, 1, MFX_PICSTRUCT_FIELD_TFF},
    {"bottom field first", {kNV12, 720, 576}, true, 4, 3, AMINTERLACE_IsInterlaced, 0, S_OK, 720, 576, 720, 576,
     MFX_FOURCC_NV12, FALSE, FALSE, 16, 15, 30, 1, MFX_PICSTRUCT_FIELD_BFF},
    {"bob or weave counts as progressive", {kNV12, 720, 576}, true, 4, 3,
     AMINTERLACE_IsInterlaced | AMINTERLACE_DisplayModeBobOrWeave, 0, S_OK, 720, 576, 720, 576, MFX_FOURCC_NV12,
     FALSE, FALSE, 16, 15, 30, 1, MFX_PICSTRUCT_PROGRESSIVE},
    {"UYVY is not taken", {kUYVY, 176, 144}, false, 0, 0, 0, 0, VFW_E_TYPE_NOT_ACCEPTED, 0, 0, 0, 0, 0, FALSE, FALSE, 0, 0, 0, 0, 0},
};

TEST_F(QsvFilterTest, InputTypesGiveTheFrameDescriptions) {
  for (const auto& c : kInputs) {
    SCOPED_TRACE(c.what);
    // The 2997 of one row must not reach the next: the row without a frame duration expects a
    // refusal, and a rate left in the key would make its type acceptable. The new rate is stored
    // before the filter is made, so it is there whenever the filter reads it.
    RegDeleteTreeW(HKEY_CURRENT_USER, key_.c_str());
    if (c.storedRate) StoreTargetFrameRate(c.storedRate);
    CH264EncVideoFilter* filter = MakeFilter();
    const CMediaType type = c.videoInfo2 ? qsvtest::VideoInfo2Type(c.format, c.aspectX, c.aspectY, c.interlace)
                                         : qsvtest::VideoInfoType(c.format);
    // A copy, so that the comparison below still has the state from before the proposal.
    const EncodeParamBlock before = filter->EncoderParams();
    EXPECT_EQ(c.expected, filter->CheckInputType(&type));
    // A proposal alone changes nothing.
    EXPECT_EQ(0, std::memcmp(&before.params.mfx, &filter->EncoderParams().params.mfx, sizeof(mfxInfoMFX)));
    // Setting the type must come to the same verdict as proposing it, for refused types too.
    EXPECT_EQ(c.expected, filter->SetMediaType(PINDIR_INPUT, &type));
    if (c.expected == S_OK) {
      // The encoder is fed NV12 whatever the input was; the input's own format shows only in the
      // VPP's In description.
      const mfxFrameInfo& coded = filter->EncoderParams().params.mfx.FrameInfo;
      EXPECT_EQ(MFX_FOURCC_NV12, coded.FourCC);
      EXPECT_EQ(c.cropW, coded.CropW);
      EXPECT_EQ(c.cropH, coded.CropH);
      EXPECT_EQ(c.width, coded.Width);
      EXPECT_EQ(c.height, coded.Height);
      EXPECT_EQ(c.aspectW, coded.AspectRatioW);
      EXPECT_EQ(c.aspectH, coded.AspectRatioH);
      EXPECT_EQ(c.rateN, coded.FrameRateExtN);
      EXPECT_EQ(c.rateD, coded.FrameRateExtD);
      EXPECT_EQ(c.picStruct, coded.PicStruct);
      EXPECT_EQ(c.vppFourcc, filter->VppParams().vpp.In.FourCC);
      // Comparing the whole structure also covers the fields that have no check of their own
      // above. The VPP writes the surfaces that the encoder reads, so the two descriptions have to
      // agree.
      EXPECT_EQ(0, std::memcmp(&coded, &filter->VppParams().vpp.Out, sizeof(coded))) << "VPP output = encoder";
      EXPECT_EQ(c.swap, filter->SwapsChroma());
      EXPECT_EQ(c.csc, filter->UsesCscPlugin());
      // Without a rate in the settings the encoder gets the estimated one.
      const mfxInfoMFX& mfx = filter->EncoderParams().params.mfx;
      // The estimate is made from the coded size and the final rate: for the 29.97 row that is
      // 176x160, not 176x144, at 30000/1001.
      EXPECT_EQ(EstimateDefaultBitrate(MFX_CODEC_AVC, 4, c.width, c.height,
                                       static_cast<double>(c.rateN) / c.rateD),
                mfx.TargetKbps);
    }
    ReleaseFilter(&filter);
  }
}

TEST_F(QsvFilterTest, BadTypesAreRefused) {
  CH264EncVideoFilter* filter = MakeFilter();
  EXPECT_EQ(E_POINTER, filter->CheckInputType(nullptr));
  CMediaType audio(&MEDIATYPE_Audio);
  EXPECT_EQ(VFW_E_TYPE_NOT_ACCEPTED, filter->CheckInputType(&audio));
  // Major type, subtype and format type are all acceptable here, but no format block was set. The
  // refusal therefore has to come from the missing block, which must be noticed before anything is
  // read from it.
  CMediaType blockless(&MEDIATYPE_Video);
  blockless.SetSubtype(&MEDIASUBTYPE_NV12);
  blockless.SetFormatType(&FORMAT_VideoInfo);
  EXPECT_EQ(VFW_E_TYPE_NOT_ACCEPTED, filter->CheckInputType(&blockless));
  // An input that is only proposed writes no setting either.
  const std::vector<std::wstring> values = RegistryValues();
  const CMediaType nv12 = qsvtest::VideoInfoType({kNV12, 176, 144});
  EXPECT_EQ(S_OK, filter->CheckInputType(&nv12));
  // RegistryValues lists names, so this shows that the proposal added and removed no value.
  EXPECT_EQ(values, RegistryValues());
  ReleaseFilter(&filter);
}

TEST_F(QsvFilterTest, TheDisplayNameIsACopy) {
  CH264EncVideoFilter* filter = MakeFilter();
  IAboutProperty* about = nullptr;
  // This takes a reference on top of the one from MakeFilter, and about->Release() below gives it
  // back before ReleaseFilter drops the test's own.
  ASSERT_EQ(S_OK, filter->NonDelegatingQueryInterface(IID_IAboutProperty, reinterpret_cast<void**>(&about)));
  BSTR first = nullptr;
  BSTR second = nullptr;
  ASSERT_EQ(S_OK, about->GetFilterName(&first));
  ASSERT_EQ(S_OK, about->GetFilterName(&second));
  EXPECT_STREQ(L"ORVO H264 Encoder (QSV)", first);
  // Each caller frees the string it was given, so two calls must not return the same BSTR; the two
  // SysFreeString calls below would otherwise free one string twice.
  EXPECT_NE(first, second);
  SysFreeString(first);
  SysFreeString(second);
  EXPECT_EQ(E_POINTER, about->GetFilterName(nullptr));
  about->Release();
  ReleaseFilter(&filter);
}

TEST_F(QsvFilterTest, ConstructionWritesTheStatisticsAsZero) {
  CH264EncVideoFilter* filter = MakeFilter();
  // Any number but zero will do: it shows that the zero found afterwards was read from the key and
  // was not there before.
  DWORD value = 7;
  // ReadRegistryDword returns 0 when it has read a value, -1 when the value is missing or of
  // another kind, and -2 when the name is null.
  EXPECT_EQ(0, ReadRegistryDword(L"RealBitrate", &value, key_.c_str()));
  EXPECT_EQ(0u, value);
  EXPECT_EQ(0, ReadRegistryDword(L"FramesEncoded", &value, key_.c_str()));
  // A value of another type reads as missing, never as garbage.
  HKEY key = nullptr;
  ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_CURRENT_USER, key_.c_str(), 0, KEY_SET_VALUE, &key));
  // The size is in bytes and includes the terminator: three wide characters of two bytes each make
  // 6.
  RegSetValueExW(key, L"TargetFrameRate", 0, REG_SZ, reinterpret_cast<const BYTE*>(L"60"), 6);
  const WORD shortValue = 6000;
  // Two bytes of binary data are too few for a DWORD as well as of the wrong type.
  RegSetValueExW(key, L"Short", 0, REG_BINARY, reinterpret_cast<const BYTE*>(&shortValue), sizeof(shortValue));
  RegCloseKey(key);
  // Set to 7 again so that the check after the two refused reads can tell that neither of them
  // wrote to it.
  value = 7;
  EXPECT_EQ(-1, ReadRegistryDword(L"TargetFrameRate", &value, key_.c_str()));
  EXPECT_EQ(-1, ReadRegistryDword(L"Short", &value, key_.c_str()));
  EXPECT_EQ(7u, value);
  EXPECT_EQ(-2, ReadRegistryDword(nullptr, &value, key_.c_str()));
  ReleaseFilter(&filter);
}

TEST_F(QsvFilterTest, WithoutARuntimeTheObjectReportsFailureAndGoesCleanly) {
  testsupport::TempFolder empty;
  // The folder is empty, so there is no runtime to load when the filter is constructed.
  SetMfxRuntimeFolder(empty.path().c_str());
  // Counted before the filter exists; the same count after ReleaseFilter shows that the filter,
  // its pins and its other base class objects are gone.
  const LONG objectsBefore = CBaseObject::ObjectsActive();
  HRESULT hr = S_OK;
  // A failed construction still returns an object, with the error in hr, and that object has to be
  // released like any other. It has both pins but no encoder.
  CH264EncVideoFilter* filter = MakeFilter(&hr);
  EXPECT_EQ(E_FAIL, hr) << "the encoder filter drops such an object";
  EXPECT_FALSE(filter->IsHardwareImpl());
  EXPECT_NE(nullptr, filter->GetPin(0));
  EXPECT_NE(nullptr, filter->GetPin(1));
  EXPECT_EQ(nullptr, filter->Core()->Encoder());
  ReleaseFilter(&filter);
  EXPECT_EQ(objectsBefore, CBaseObject::ObjectsActive());
  // The runtime folder is set outside the filter and outlives it, so it is pointed back at the
  // double for whatever runs next.
  SetMfxRuntimeFolder(qsvtest::DoubleFolder().c_str());
}

// The four numbered hardware implementations count as hardware, and extra bits such as 0x200 do
// not change the answer either way. AUTO_ANY and HARDWARE_ANY do not count: they are ways to ask
// for an implementation rather than names of one device.
TEST_F(QsvFilterTest, TheHardwareTestFollowsTheImplementation) {
  const struct {
    mfxIMPL reported;
    bool hardware;
  } cases[] = {{MFX_IMPL_HARDWARE, true},    {MFX_IMPL_HARDWARE2, true},     {MFX_IMPL_HARDWARE3 | 0x200, true},
               {MFX_IMPL_HARDWARE4, true},   {MFX_IMPL_SOFTWARE, false},     {MFX_IMPL_AUTO_ANY, false},
               {MFX_IMPL_HARDWARE_ANY, false}, {MFX_IMPL_SOFTWARE | 0x200, false}};
  for (const auto& c : cases) {
    hardware_.SetReportedImplementation(c.reported);
    CH264EncVideoFilter* filter = MakeFilter();
    EXPECT_EQ(c.hardware, filter->IsHardwareImpl()) << c.reported;
    ReleaseFilter(&filter);
  }
  hardware_.FailCall("MFXQueryIMPL", 0, MFX_ERR_UNKNOWN);
  CH264EncVideoFilter* filter = MakeFilter();
  EXPECT_FALSE(filter->IsHardwareImpl()) << "a failed query counts as software";
  ReleaseFilter(&filter);
}

}  // namespace
