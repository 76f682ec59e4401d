// The settings page hosted in a window of ours against a recording filter:
// what Apply writes and in which order, which controls are offered in which
// state, how typed values are taken, the timer's resync and the frame rates.
#include <gtest/gtest.h>

#include <windows.h>
#include <ocidl.h>

#include <string>
#include <vector>

#include "DateFields.h"
#include "FieldParsers.h"
#include "H264EncoderProperties.h"
#include "HelpLookup.h"
#include "PageResources.h"
#include "SettingsPageHost.h"

namespace {

using Names = std::vector<std::string>;

// Gives every test an initialised OLE thread for its COM page. The usual path is to fill a
// RecordingEncoder, build a HostedSettingsPage on it, act on the controls, and compare the calls
// and values the recorder kept. The encoder is filled first because the controls already show its
// settings once the page is up. It is also declared first, so it outlives the page that uses it.
// Both are locals of the test body, gone before TearDown closes OLE.
class SettingsPage : public ::testing::Test {
protected:
    // SUCCEEDED also accepts S_FALSE, which OleInitialize returns when the thread was already
    // initialised. A comparison with S_OK would fail then.
    void SetUp() override { ASSERT_TRUE(SUCCEEDED(OleInitialize(nullptr))); }
    void TearDown() override { OleUninitialize(); }
};

// The writes that come before the engine switches. The lists are compared as whole vectors, so a
// setter that is added, dropped or moved in the page breaks every stopped case until this list
// follows.
const Names kStoppedOrderHead = {
    "put_OutputFormat",  "put_QualityFactor", "put_IFrameIntervalUnit",    "put_IFrameInterval",
    "put_PFrameInterval", "put_SymbolMode",   "put_FrameRate",             "put_EnableRateControl",
    "put_BitRate",       "put_MaxBitRate",    "put_MaxFrameDuration",      "put_EnableSuperCompression",
    "put_EncodingThreads", "put_EncodingSpeed", "put_MaxRtpPacketLength"};
const Names kStoppedOrderTail = {"put_EnablePrecisionTimeStamp", "put_PrecisionTimeStampStartValue",
                                 "WriteToRegistry"};

// Puts the engine switches between the packet length and the time stamp writes. With no engine the
// result has 15 + 0 + 3 = 18 names, with both engines 20, and WriteToRegistry stays last.
Names StoppedOrder(const Names& engines) {
    Names order = kStoppedOrderHead;
    order.insert(order.end(), engines.begin(), engines.end());
    order.insert(order.end(), kStoppedOrderTail.begin(), kStoppedOrderTail.end());
    return order;
}

// One row sets up the filter and gives the exact list of calls that a dirty page must make on
// Apply. The row that names a failing setter still expects the full list: a refused first write
// does not stop the ones after it.
struct ApplyCase {
    const char* what;
    FILTER_STATE state;
    bool rateControl;
    eH264FRAMEINTERVALUNIT unit;
    LONG iFrameInterval;
    LONG capability;
    bool superCompression;
    const char* failingSetter;
    Names expected;
};

// While the graph runs or is paused, rate control selects between the three bit rate settings and
// the quality factor. The I-frame interval joins them just for the P-frame unit with an interval
// other than 1, so interval 12 is written but interval 1, or 30 in the frame unit, is not.
TEST_F(SettingsPage, ApplyWritesTheFullOrderWhenStoppedAndOnlyTheLiveSettingsWhileRunning) {
    const Names qs = {"put_EnableCompressionEngine(QuickSync)"};
    const Names both = {"put_EnableCompressionEngine(QuickSync)", "put_EnableCompressionEngine(CUDA)"};
    // In the capability column bit 2 stands for Quick Sync and bit 4 for CUDA, so 6 means both.
    // This is the same reading as in ExpectedEnabling below.
    const ApplyCase cases[] = {
        {"stopped, software only", State_Stopped, true, H264INTERVALUNIT_PFRAME, 12, 0, false, "", StoppedOrder({})},
        {"stopped, Quick Sync", State_Stopped, true, H264INTERVALUNIT_PFRAME, 12, 2, false, "", StoppedOrder(qs)},
        {"stopped, both engines", State_Stopped, false, H264INTERVALUNIT_FRAME, 30, 6, false, "", StoppedOrder(both)},
        {"stopped, super compression hides the engines", State_Stopped, true, H264INTERVALUNIT_PFRAME, 12, 6, true,
         "", StoppedOrder({})},
        {"stopped, a refused write", State_Stopped, true, H264INTERVALUNIT_PFRAME, 12, 6, false, "put_OutputFormat",
         StoppedOrder(both)},
        {"running, rate driven", State_Running, true, H264INTERVALUNIT_FRAME, 30, 6, false, "",
         {"put_BitRate", "put_MaxBitRate", "put_MaxFrameDuration"}},
        {"paused, quality driven, shifted list", State_Paused, false, H264INTERVALUNIT_PFRAME, 12, 0, false, "",
         {"put_QualityFactor", "put_IFrameInterval"}},
        {"running, all intra", State_Running, false, H264INTERVALUNIT_PFRAME, 1, 0, false, "", {"put_QualityFactor"}},
        {"running, frame unit", State_Running, false, H264INTERVALUNIT_FRAME, 30, 0, false, "", {"put_QualityFactor"}},
        {"running, rate driven, shifted list", State_Running, true, H264INTERVALUNIT_PFRAME, 5, 0, false, "",
         {"put_BitRate", "put_MaxBitRate", "put_MaxFrameDuration", "put_IFrameInterval"}},
    };
    for (const ApplyCase& c : cases) {
        SCOPED_TRACE(c.what);
        RecordingEncoder encoder;
        encoder.state = c.state;
        encoder.settings.rateControl = c.rateControl;
        encoder.settings.intervalUnit = c.unit;
        encoder.settings.iFrameInterval = c.iFrameInterval;
        encoder.settings.capability = c.capability;
        encoder.settings.superCompression = c.superCompression;
        encoder.failingSetter = c.failingSetter;
        // The settings have to be in place before this line, as the page takes them over while it
        // opens.
        HostedSettingsPage page(encoder);
        ASSERT_TRUE(page.Active());
        // While running, an all-intra stream keeps its interval.
        EXPECT_EQ(page.Enabled(IDC_IFRAME_INTERVAL), c.state == State_Stopped || c.iFrameInterval != 1);
        // The page has not been touched yet, so this Apply must succeed without a single call. It
        // also shows that the calls compared further down come from the second Apply alone.
        EXPECT_EQ(S_OK, page.Apply());
        EXPECT_TRUE(encoder.calls.empty()) << "a clean page writes nothing";
        // Marks the page dirty without changing a value, so what Apply writes next is what the
        // page loaded.
        page.Touch();
        EXPECT_EQ(S_OK, page.Page()->IsPageDirty());
        EXPECT_EQ(S_OK, page.Apply());
        EXPECT_EQ(encoder.CallNames(), c.expected);
        // This holds for the row with the refused write as well: there too Apply returned S_OK and
        // the page ends up clean.
        EXPECT_EQ(S_FALSE, page.Page()->IsPageDirty()) << "a successful apply clears the flag";
    }
}

// Checks the way from the stored setting through the control to the setter's argument, including
// values that the page has to limit or convert. Booleans arrive as VARIANT_BOOL, so true is
// recorded as -1 and false as 0.
TEST_F(SettingsPage, ApplyWritesTheValuesItRead) {
    RecordingEncoder encoder;
    encoder.settings.capability = 6;
    // Both engines are present but just one is switched on. The CUDA box is enabled and unchecked,
    // and an unchecked box is still written, as 0, rather than skipped.
    encoder.settings.quickSyncHardware = true;
    encoder.settings.cuda = false;
    encoder.settings.iFrameInterval = 99;  // the P-frame unit's list goes to 61
    encoder.settings.precisionTimeStamp = true;
    // The start value counts microseconds from 1 January 1970: 43200000000 / 1000000 = 43200
    // seconds, which is 12 hours and therefore the 12:00:00 PM expected below.
    encoder.settings.startValue = 43200000000.0;
    HostedSettingsPage page(encoder);
    ASSERT_TRUE(page.Active());
    page.Touch();
    page.Apply();
    EXPECT_EQ(encoder.LastValue("put_QualityFactor"), "20");
    EXPECT_EQ(encoder.LastValue("put_IFrameInterval"), "61");
    EXPECT_EQ(encoder.LastValue("put_PFrameInterval"), "2");
    EXPECT_EQ(encoder.LastValue("put_SymbolMode"), "1");
    EXPECT_EQ(encoder.LastValue("put_FrameRate"), "-1.000000");
    EXPECT_EQ(encoder.LastValue("put_EnableRateControl"), "-1") << "VARIANT_TRUE";
    EXPECT_EQ(encoder.LastValue("put_BitRate"), "500000");
    EXPECT_EQ(encoder.LastValue("put_EnableSuperCompression"), "0");
    EXPECT_EQ(encoder.LastValue("put_EncodingSpeed"), "2");
    EXPECT_EQ(encoder.LastValue("put_MaxRtpPacketLength"), "1400");
    EXPECT_EQ(encoder.LastValue("put_EnableCompressionEngine(QuickSync)"), "-1");
    EXPECT_EQ(encoder.LastValue("put_EnableCompressionEngine(CUDA)"), "0");
    EXPECT_EQ(encoder.LastValue("put_EnablePrecisionTimeStamp"), "-1");
    EXPECT_EQ(encoder.LastValue("put_PrecisionTimeStampStartValue"), "43200000000.0");
    EXPECT_EQ(page.Text(IDC_START_TIME_TEXT), L"1/1/1970 12:00:00 PM");

    // "Current" sends -1 whatever custom value the page holds.
    page.Click(IDC_START_TIME_CURRENT);
    // Drops the earlier calls so that LastValue cannot be satisfied by the first Apply. The click
    // before it has made the page dirty again, without which this Apply would write nothing.
    encoder.calls.clear();
    page.Apply();
    EXPECT_EQ(encoder.LastValue("put_PrecisionTimeStampStartValue"), "-1.0");
}

// The enabling rules, from the filter's capabilities, the format, super
// compression and the graph's state. Rate driven, with both engines on
// wherever the filter has them.
struct EnableExpectation {
    // The checked members are compared just while the graph is stopped, so the early return for a
    // running graph may leave them false even where the page shows a stored tick.
    bool bFrames, rtp, superEnabled, superChecked, maxBitRate, maxFrameDuration;
    bool quickSyncEnabled, quickSyncChecked, cudaEnabled, cudaChecked;
};

// States the rules a second time, apart from the page's own code, so that the test compares two
// independent answers. A change to the page's rules has to be repeated here.
EnableExpectation ExpectedEnabling(LONG capability, int format, bool superCompression, bool running) {
    const bool qs = (capability & 2) != 0;
    const bool cuda = (capability & 4) != 0;
    // Value initialisation makes every flag false, so the running branch needs to set nothing but
    // the two fields that stay open.
    EnableExpectation e{};
    if (running) {
        e.maxBitRate = e.maxFrameDuration = true;
        return e;
    }
    // Formats 4 to 8 form the baseline group, which offers neither B frames nor super compression.
    // Format 8 is in this group and also packetized for RTP, so it gets the packet length field
    // all the same.
    const bool baseline = format >= 4 && format <= 8;
    e.bFrames = !baseline && !superCompression;
    e.rtp = format == 8 || format == 9;
    // Formats 0 to 3 and 9 offer super compression, while 4 to 8 and those from 10 up do not. The
    // box is shown checked just where it is offered, even if the filter has the setting stored.
    e.superEnabled = format <= 3 || format == 9;
    e.superChecked = e.superEnabled && superCompression;
    // The stored setting decides here, not the box. Without super compression, capability 4 leaves
    // the maximum bit rate open because there is no Quick Sync, but closes the frame duration
    // because CUDA is there. With super compression both are open whatever the engines.
    e.maxBitRate = superCompression || !qs;
    e.maxFrameDuration = superCompression || (!qs && !cuda);
    // Hidden means disabled and unchecked. Format 11 with super compression stored has its super
    // compression box off, yet the engines are hidden; format 4 with the same setting keeps them.
    const bool enginesHidden = superCompression && !baseline;
    e.quickSyncEnabled = e.quickSyncChecked = qs && !enginesHidden;
    e.cudaEnabled = e.cudaChecked = cuda && !enginesHidden;
    return e;
}

TEST_F(SettingsPage, EnablingFollowsCapabilitiesFormatSuperCompressionAndState) {
    // Every combination while stopped; while running the rules ignore the
    // capabilities and the format, so a corner of the table is enough.
    for (LONG capability : {0, 1, 2, 4, 6})
        for (int format : {0, 4, 8, 9, 11})
            for (bool superCompression : {true, false})
                for (bool running : {false, true}) {
                    // Leaves 5 x 5 x 2 = 50 stopped combinations and 2 x 2 x 2 = 8 running ones.
                    // Each opens a real page, so the skipped ones save time without losing a rule.
                    if (running && ((capability != 0 && capability != 6) || (format != 0 && format != 8))) continue;
                    SCOPED_TRACE(::testing::Message() << "capability " << capability << " format " << format
                                                      << " super " << superCompression << " running " << running);
                    RecordingEncoder encoder;
                    encoder.settings.capability = capability;
                    encoder.settings.outputFormat = static_cast<eH264OUTPUTFORMAT>(format);
                    encoder.settings.superCompression = superCompression;
                    encoder.state = running ? State_Running : State_Stopped;
                    HostedSettingsPage page(encoder);
                    ASSERT_TRUE(page.Active());
                    const EnableExpectation e = ExpectedEnabling(capability, format, superCompression, running);
                    EXPECT_EQ(page.Enabled(IDC_BFRAMES), e.bFrames);
                    EXPECT_EQ(page.Enabled(IDC_MAX_RTP_PACKET_LENGTH), e.rtp);
                    EXPECT_EQ(page.Enabled(IDC_SUPER_COMPRESSION), e.superEnabled);
                    // A running page shows the stored choice in its disabled box, which
                    // ExpectedEnabling does not model. ARunningPageShowsTheStoredChoices covers
                    // that side.
                    if (!running) {
                        EXPECT_EQ(page.Checked(IDC_SUPER_COMPRESSION), e.superChecked);
                    }
                    EXPECT_EQ(page.Enabled(IDC_MAX_BIT_RATE), e.maxBitRate);
                    EXPECT_EQ(page.Enabled(IDC_MAX_FRAME_DURATION), e.maxFrameDuration);
                    EXPECT_EQ(page.Enabled(IDC_QUICK_SYNC_HARDWARE), e.quickSyncEnabled);
                    EXPECT_EQ(page.Enabled(IDC_CUDA_HARDWARE), e.cudaEnabled);
                    if (!running) {
                        EXPECT_EQ(page.Checked(IDC_QUICK_SYNC_HARDWARE), e.quickSyncChecked);
                        EXPECT_EQ(page.Checked(IDC_CUDA_HARDWARE), e.cudaChecked);
                    }
                    // Either of the two lowest capability bits ticks this box: 1, 2 and 6 do,
                    // since 6 & 3 is 2, while 4 alone does not. The graph's state plays no part.
                    EXPECT_EQ(page.Checked(IDC_QUICK_SYNC_SOFTWARE), (capability & 3) != 0);
                    EXPECT_TRUE(page.Checked(IDC_ORIGINAL_SOFTWARE));
                    EXPECT_EQ(page.ItemCount(IDC_OUTPUT_FORMAT), capability ? 13 : 11) << "High Profile needs hardware";
                    EXPECT_EQ(page.Enabled(IDC_OUTPUT_FORMAT), !running);
                    EXPECT_EQ(page.Enabled(IDC_QUALITY_FACTOR), false) << "rate driven";

                    // A disabled engine box is never written.
                    page.Touch();
                    page.Apply();
                    const Names names = encoder.CallNames();
                    // Looks for the name anywhere in the recorded calls, as the order is checked
                    // elsewhere. While running, both expectations are false, so this also proves
                    // that no engine is switched on a live graph.
                    auto wrote = [&](const char* name) {
                        for (const std::string& n : names)
                            if (n == name) return true;
                        return false;
                    };
                    EXPECT_EQ(wrote("put_EnableCompressionEngine(QuickSync)"), e.quickSyncEnabled);
                    EXPECT_EQ(wrote("put_EnableCompressionEngine(CUDA)"), e.cudaEnabled);
                }
}

// The choices build on one another, because the page must work out its rules again after each one
// and not just when it opens. Both engines are present so that ticking super compression has
// something visible to take away.
TEST_F(SettingsPage, ChoosingAFormatChangesWhatIsOffered) {
    RecordingEncoder encoder;
    encoder.settings.capability = 6;
    HostedSettingsPage page(encoder);
    ASSERT_TRUE(page.Active());
    page.Choose(IDC_OUTPUT_FORMAT, 8);  // Baseline Profile (RTP Packetized)
    EXPECT_TRUE(page.Enabled(IDC_MAX_RTP_PACKET_LENGTH));
    EXPECT_FALSE(page.Enabled(IDC_SUPER_COMPRESSION));
    EXPECT_FALSE(page.Enabled(IDC_BFRAMES));
    page.Choose(IDC_OUTPUT_FORMAT, 9);  // Main Profile (RTP Packetized)
    EXPECT_TRUE(page.Enabled(IDC_MAX_RTP_PACKET_LENGTH));
    EXPECT_TRUE(page.Enabled(IDC_SUPER_COMPRESSION));
    // Format 9 has just made this box available again. Ticking it must both disable the engine
    // boxes and clear their ticks.
    page.Click(IDC_SUPER_COMPRESSION);
    EXPECT_FALSE(page.Enabled(IDC_QUICK_SYNC_HARDWARE));
    EXPECT_FALSE(page.Checked(IDC_CUDA_HARDWARE));
    // Format 1 offers super compression too, so the tick made under format 9 survives the change
    // and is written as -1 below.
    page.Choose(IDC_OUTPUT_FORMAT, 1);  // "Main Profile (h264) ", trailing blank and all
    page.Apply();
    EXPECT_EQ(encoder.LastValue("put_OutputFormat"), "1");
    EXPECT_EQ(encoder.LastValue("put_EnableSuperCompression"), "-1");
}

// The entries run from 1 to 51, so an entry's factor is its index plus one: the first entry writes
// 1 and the last shows 51. Rate control is off because the list is disabled under it.
TEST_F(SettingsPage, QualityListOffersEveryFactorTheFilterAccepts) {
    RecordingEncoder encoder;
    encoder.settings.rateControl = false;
    encoder.settings.qualityFactor = 51;
    HostedSettingsPage page(encoder);
    ASSERT_TRUE(page.Active());
    EXPECT_EQ(page.ItemCount(IDC_QUALITY_FACTOR), 51);
    EXPECT_EQ(page.SelectedText(IDC_QUALITY_FACTOR), L"51");
    EXPECT_TRUE(page.Enabled(IDC_QUALITY_FACTOR));
    page.Choose(IDC_QUALITY_FACTOR, 0);
    page.Apply();
    EXPECT_EQ(encoder.LastValue("put_QualityFactor"), "1");
}

// One text typed into one field, and the value the named setter must then receive. For refused
// text that is the value the filter held before.
struct TypedCase {
    int field;
    const wchar_t* text;
    const char* setter;
    const char* stored;  // what apply then writes
};

// Bit rates are typed in thousands: 50000 gives 50000000 and is accepted, 50001 is not. The
// maximum takes -1 as it stands, without scaling, and refuses other negative values. 2147484 x
// 1000 is 2147484000, just above the largest signed 32-bit value, 2147483647. The frame duration
// is not scaled, so 17 is written as 17.
TEST_F(SettingsPage, TypedRateFieldsStoreOnlyAcceptedValues) {
    // The filter holds 500 kbit/s, max 0, max frame duration 0.
    const TypedCase cases[] = {
        {IDC_BIT_RATE, L"1", "put_BitRate", "1000"},
        {IDC_BIT_RATE, L"50000", "put_BitRate", "50000000"},
        {IDC_BIT_RATE, L"50001", "put_BitRate", "500000"},
        {IDC_BIT_RATE, L"4294968", "put_BitRate", "500000"},  // x1000 wraps to 704 in 32 bits
        {IDC_MAX_BIT_RATE, L"-1", "put_MaxBitRate", "-1"},
        {IDC_MAX_BIT_RATE, L"600", "put_MaxBitRate", "600000"},
        {IDC_MAX_BIT_RATE, L"400", "put_MaxBitRate", "0"},  // below the bit rate
        {IDC_MAX_BIT_RATE, L"-5", "put_MaxBitRate", "0"},
        {IDC_MAX_BIT_RATE, L"2147484", "put_MaxBitRate", "0"},
        {IDC_MAX_FRAME_DURATION, L"10", "put_MaxFrameDuration", "0"},
        {IDC_MAX_FRAME_DURATION, L"17", "put_MaxFrameDuration", "17"},
        {IDC_MAX_RTP_PACKET_LENGTH, L"100", "put_MaxRtpPacketLength", "100"},  // the filter judges it
    };
    for (const TypedCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.field << " " << ::testing::PrintToString(std::wstring(c.text)));
        RecordingEncoder encoder;
        HostedSettingsPage page(encoder);
        ASSERT_TRUE(page.Active());
        // Forgets anything reported before the edit, so the status seen below belongs to the
        // typing.
        page.site.statusChanges.clear();
        page.Type(c.field, c.text);
        ASSERT_FALSE(page.site.statusChanges.empty());
        // Refused text marks the page dirty as well. That is why Apply writes in every row and the
        // old value can be read back from the recorder.
        EXPECT_EQ(page.site.statusChanges.back(), static_cast<DWORD>(PROPPAGESTATUS_DIRTY));
        page.Apply();
        EXPECT_EQ(encoder.LastValue(c.setter), c.stored);
    }
}

// The message belongs to a run of too large values, not to each keystroke. An accepted value ends
// the run and the next too large one starts another.
TEST_F(SettingsPage, ATooLargeBitRateIsToldOnceForTheEdit) {
    RecordingEncoder encoder;
    HostedSettingsPage page(encoder);
    ASSERT_TRUE(page.Active());
    page.Type(IDC_BIT_RATE, L"4294968");
    EXPECT_EQ(page.Text(IDC_DESCRIPTION), kBitRateTooLargeText);
    // Hovering shows the descriptions again; more digits do not repeat the message.
    SendMessageW(page.Dialog(), WM_SETCURSOR, reinterpret_cast<WPARAM>(page.Control(IDC_RATE_DRIVEN)), HTCLIENT);
    // The hover is simulated by sending WM_SETCURSOR with the control's handle, so no real pointer
    // is needed. It replaces the message, which makes a repeated one visible in the next step.
    EXPECT_EQ(page.Text(IDC_DESCRIPTION), L"The desired output average bit rate in Bits per Sec.");
    // Still too large, and again a number whose product wraps to something small: 42949680 x 1000
    // leaves 7040 in 32 bits. A test of the wrapped product would take it for a valid rate and end
    // the run.
    page.Type(IDC_BIT_RATE, L"42949680");
    EXPECT_EQ(page.Text(IDC_DESCRIPTION), L"The desired output average bit rate in Bits per Sec.");
    // A new edit that is too large again is told again.
    page.Type(IDC_BIT_RATE, L"800");
    page.Type(IDC_BIT_RATE, L"9999999");
    EXPECT_EQ(page.Text(IDC_DESCRIPTION), kBitRateTooLargeText);
    page.Apply();
    // The last accepted edit was 800, so 800 x 1000 is written; the refused 9999999 has not
    // replaced it.
    EXPECT_EQ(encoder.LastValue("put_BitRate"), "800000");
}

TEST_F(SettingsPage, MaxBitRateTextWithOtherCharactersIsCleanedInPlace) {
    RecordingEncoder encoder;
    // A bit rate of 1000 bit/s lies below the typed maximum of 12 x 1000, so the number itself is
    // acceptable and the letter is the one thing to correct.
    encoder.settings.bitRate = 1000;
    HostedSettingsPage page(encoder);
    ASSERT_TRUE(page.Active());
    HWND field = page.Control(IDC_MAX_BIT_RATE);
    SetWindowTextW(field, L"12");
    // Position 3 lies beyond the two characters, so the edit control puts the caret at the end of
    // the text. EM_REPLACESEL then inserts there as a keystroke would.
    SendMessageW(field, EM_SETSEL, 3, 3);
    SendMessageW(field, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(L"a"));  // the user types "a"
    EXPECT_EQ(page.Text(IDC_MAX_BIT_RATE), L"12");
    DWORD start = 0, end = 0;
    SendMessageW(field, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
    // Replacing an edit control's text moves its caret to the start. The page has to put it back
    // behind the 2, or the user's next digit would land in front of the number.
    EXPECT_EQ(start, 2u);
    EXPECT_EQ(end, 2u);
}

// Each field is compared with what the page has stored, not with what was typed last. Refused text
// is therefore replaced at the next tick, while accepted text stays.
TEST_F(SettingsPage, TheTimerPutsStoredValuesBack) {
    RecordingEncoder encoder;
    // Not a multiple of 1000 on purpose: the field shows 500 and drops the remaining 499 bit/s,
    // which the last check of this test looks for.
    encoder.settings.bitRate = 500499;
    encoder.settings.maxBitRate = -1;
    encoder.settings.maxFrameDuration = 40;
    HostedSettingsPage page(encoder);
    ASSERT_TRUE(page.Active());
    EXPECT_EQ(page.Text(IDC_BIT_RATE), L"500");
    EXPECT_EQ(page.Text(IDC_MAX_BIT_RATE), L"-1");
    EXPECT_EQ(page.Text(IDC_MAX_FRAME_DURATION), L"40");

    page.Type(IDC_BIT_RATE, L"50001");         // ignored
    page.Type(IDC_MAX_BIT_RATE, L"0");         // stored
    page.Type(IDC_MAX_FRAME_DURATION, L"10");  // ignored
    page.Timer();
    EXPECT_EQ(page.Text(IDC_BIT_RATE), L"500");
    EXPECT_EQ(page.Text(IDC_MAX_BIT_RATE), L"0");
    EXPECT_EQ(page.Text(IDC_MAX_FRAME_DURATION), L"40");

    page.Type(IDC_MAX_BIT_RATE, L"300");  // at or below the bit rate: left as typed
    page.Timer();
    EXPECT_EQ(page.Text(IDC_MAX_BIT_RATE), L"300");
    // An accepted value, so the tick keeps it. The bit rate typed next is refused, and the same
    // tick has to treat the two fields differently.
    page.Type(IDC_MAX_BIT_RATE, L"-1");
    page.Type(IDC_BIT_RATE, L"4294968");  // too large: refused
    page.Timer();
    EXPECT_EQ(page.Text(IDC_MAX_BIT_RATE), L"-1");
    EXPECT_EQ(page.Text(IDC_BIT_RATE), L"500");
    page.Apply();
    // The field shows 500 for 500499 bit/s: putting it back keeps the exact value.
    EXPECT_EQ(encoder.LastValue("put_BitRate"), "500499");
    EXPECT_EQ(encoder.LastValue("put_MaxBitRate"), "-1");
}

struct FrameRateCase {
    float stored;
    const wchar_t* shown;
    const char* writtenBack;
};

// The entries show three decimals, but the written value must be the very float that was stored.
// 29.97f is slightly below 29.97 and so prints as 29.969999 with six decimals.
TEST_F(SettingsPage, StoredFrameRatesSelectTheirOwnEntryAndGoBackUnchanged) {
    const FrameRateCase cases[] = {
        {29.97f, L"29.970", "29.969999"}, {23.976f, L"23.976", "23.976000"}, {59.94f, L"59.940", "59.939999"},
        {25.0f, L"25.000", "25.000000"},  {-1.0f, L"input framerate", "-1.000000"},
    };
    for (const FrameRateCase& c : cases) {
        SCOPED_TRACE(c.stored);
        RecordingEncoder encoder;
        encoder.settings.frameRate = c.stored;
        HostedSettingsPage page(encoder);
        ASSERT_TRUE(page.Active());
        EXPECT_EQ(page.SelectedText(IDC_FRAME_RATE), c.shown);
        page.Touch();
        page.Apply();
        EXPECT_EQ(encoder.LastValue("put_FrameRate"), c.writtenBack);

        // Away to 30.000 and back to the stored rate's entry.
        const int index = static_cast<int>(SendMessageW(page.Control(IDC_FRAME_RATE), CB_GETCURSEL, 0, 0));
        // Entry 15 is none of the stored rates, so this is a real change, and going back has to
        // find the stored value through the entry alone.
        page.Choose(IDC_FRAME_RATE, 15);
        page.Apply();
        EXPECT_EQ(encoder.LastValue("put_FrameRate"), "30.000000");
        page.Choose(IDC_FRAME_RATE, index);
        page.Apply();
        EXPECT_EQ(encoder.LastValue("put_FrameRate"), c.writtenBack);
    }
}

// Filling controls makes them send the same kind of notifications as a user does, so the page must
// ignore them until activation is complete. The exact comparison below also demands that one touch
// is reported once.
TEST_F(SettingsPage, OnlyCommandsAfterActivationMarkThePageDirty) {
    RecordingEncoder encoder;
    HostedSettingsPage page(encoder);
    ASSERT_TRUE(page.Active());
    EXPECT_TRUE(page.site.statusChanges.empty()) << "filling the controls is not an edit";
    EXPECT_EQ(S_FALSE, page.Page()->IsPageDirty());
    page.Touch();  // a focus change counts too
    EXPECT_EQ(page.site.statusChanges, (std::vector<DWORD>{PROPPAGESTATUS_DIRTY}));
    EXPECT_EQ(S_OK, page.Page()->IsPageDirty());
}

// Both rates lose digits when shown in thousands. A timer that compared 500 x 1000 with 500499
// would find a difference at each tick, rewrite the field and mark the page dirty with nobody near
// it.
TEST_F(SettingsPage, TheTimerLeavesAnUntouchedPageClean) {
    RecordingEncoder encoder;
    encoder.settings.bitRate = 500499;
    encoder.settings.maxBitRate = 600499;
    HostedSettingsPage page(encoder);
    ASSERT_TRUE(page.Active());
    page.Timer();
    EXPECT_TRUE(page.site.statusChanges.empty()) << "nothing to put back";
    EXPECT_EQ(S_FALSE, page.Page()->IsPageDirty());
}

TEST_F(SettingsPage, GroupOfPicturesListAndTexts) {
    RecordingEncoder encoder;  // P-frame unit, interval 12, two B frames, Auto format
    HostedSettingsPage page(encoder);
    ASSERT_TRUE(page.Active());
    EXPECT_EQ(page.ItemCount(IDC_IFRAME_INTERVAL), 62);
    EXPECT_EQ(page.SelectedText(IDC_IFRAME_INTERVAL), L"11");
    EXPECT_EQ(page.Text(IDC_GOP_LABEL), L"No. of Ps between 2 Is");
    EXPECT_EQ(page.Text(IDC_GOP_LENGTH_TEXT), L"GOP length: 34") << "no input connected";

    page.Click(IDC_GOP_LENGTH_ENABLE);
    // Changing the unit fills the list anew but keeps the interval. 12 now counts all frames of
    // the group, so the B frames are no longer added.
    EXPECT_EQ(page.ItemCount(IDC_IFRAME_INTERVAL), 122);
    EXPECT_EQ(page.Text(IDC_GOP_LABEL), L"            GOP Length");
    EXPECT_EQ(page.Text(IDC_GOP_LENGTH_TEXT), L"Group Of Picture length: 12");
    page.Choose(IDC_IFRAME_INTERVAL, 0);
    EXPECT_EQ(page.Text(IDC_GOP_LENGTH_TEXT), L"One I frame only for whole video");
    page.Apply();
    EXPECT_EQ(encoder.LastValue("put_IFrameIntervalUnit"), "1");
    EXPECT_EQ(encoder.LastValue("put_IFrameInterval"), "0");

    SendMessageW(page.Dialog(), WM_SETCURSOR, reinterpret_cast<WPARAM>(page.Control(IDC_BFRAMES)), HTCLIENT);
    EXPECT_EQ(page.Text(IDC_DESCRIPTION).substr(0, 20), L"Frames Layout:\nI P B");
}

// The entry for interval 1 is missing while running, which leaves 62 - 1 = 61 entries and moves
// the later ones up by one. An index is then no longer the interval: entry 1 reads "1" and must be
// written as 2.
TEST_F(SettingsPage, RunningGopListLeavesOutAllIntra) {
    RecordingEncoder encoder;
    encoder.state = State_Running;
    encoder.settings.rateControl = false;
    HostedSettingsPage page(encoder);
    ASSERT_TRUE(page.Active());
    EXPECT_EQ(page.ItemCount(IDC_IFRAME_INTERVAL), 61);
    EXPECT_EQ(page.SelectedText(IDC_IFRAME_INTERVAL), L"11");
    EXPECT_TRUE(page.Enabled(IDC_IFRAME_INTERVAL));
    page.Choose(IDC_IFRAME_INTERVAL, 1);  // "1": one P frame between two I frames
    page.Apply();
    EXPECT_EQ(encoder.CallNames(), (Names{"put_QualityFactor", "put_IFrameInterval"}));
    EXPECT_EQ(encoder.LastValue("put_IFrameInterval"), "2");
}

// Opened on a running graph, the disabled boxes still show what is stored.
TEST_F(SettingsPage, ARunningPageShowsTheStoredChoices) {
    for (const eH264SYMBOLMODE mode : {H264SYMBOL_CAVLC, H264SYMBOL_CABAC}) {
        // One flag drives both stored Booleans, so two symbol modes give four pages in all.
        for (const bool flags : {false, true}) {
            SCOPED_TRACE(testing::Message() << "symbol mode " << mode << " flags " << flags);
            RecordingEncoder encoder;
            encoder.state = State_Running;
            encoder.settings.symbolMode = mode;
            encoder.settings.superCompression = flags;
            encoder.settings.precisionTimeStamp = flags;
            HostedSettingsPage page(encoder);
            ASSERT_TRUE(page.Active());
            EXPECT_EQ(page.Checked(IDC_CAVLC), mode == H264SYMBOL_CAVLC);
            EXPECT_EQ(page.Checked(IDC_CABAC), mode == H264SYMBOL_CABAC);
            EXPECT_FALSE(page.Enabled(IDC_CAVLC));
            EXPECT_EQ(page.Checked(IDC_SUPER_COMPRESSION), flags);
            EXPECT_EQ(page.Checked(IDC_START_TIME_ENABLE), flags);
            page.Apply();
            for (const std::string& name : encoder.CallNames())
                EXPECT_TRUE(name != "put_SymbolMode" && name != "put_EnableSuperCompression" &&
                            name != "put_EnablePrecisionTimeStamp")
                    << name << " written while running";
        }
    }
}

TEST_F(SettingsPage, ConnectingNeedsTheControlInterface) {
    HRESULT hr = S_OK;
    CUnknown* object = CH264EncoderProperties::CreateInstance(nullptr, &hr);
    ASSERT_NE(object, nullptr);
    IPropertyPage* page = nullptr;
    // A new CUnknown object has no references yet, so this query takes the first. The Release at
    // the end therefore returns 0 and destroys the page.
    ASSERT_EQ(S_OK, object->NonDelegatingQueryInterface(IID_IPropertyPage, reinterpret_cast<void**>(&page)));
    pagetest::RecordingPageSite site;
    IUnknown* objects[] = {static_cast<IPropertyPageSite*>(&site)};  // anything without the interface
    EXPECT_EQ(E_NOINTERFACE, page->SetObjects(1, objects));
    RECT rect{0, 0, 100, 100};
    // The refused object left the page without a filter, so there is nothing it could show.
    EXPECT_EQ(E_UNEXPECTED, page->Activate(GetDesktopWindow(), &rect, FALSE));
    PROPPAGEINFO early{};
    ASSERT_EQ(S_OK, page->GetPageInfo(&early)) << "before any filter is handed over";
    ASSERT_NE(early.pszHelpFile, nullptr);
    EXPECT_EQ(std::wstring(early.pszHelpFile), L"ORVOH264Encoder(4.0).htm");
    // GetPageInfo hands over strings from the COM task allocator, and the caller has to free them
    // after each call.
    CoTaskMemFree(early.pszTitle);
    CoTaskMemFree(early.pszHelpFile);

    RecordingEncoder encoder;
    objects[0] = static_cast<IQVH264Encoder*>(&encoder);
    ASSERT_EQ(S_OK, page->SetObjects(1, objects));
    PROPPAGEINFO info{};
    ASSERT_EQ(S_OK, page->GetPageInfo(&info));
    EXPECT_EQ(std::wstring(info.pszTitle), L"Encoder Settings");
    ASSERT_NE(info.pszHelpFile, nullptr);
    EXPECT_EQ(std::wstring(info.pszHelpFile), L"ORVOH264Encoder(4.0).htm");
    EXPECT_GT(info.size.cx, 0);
    CoTaskMemFree(info.pszTitle);
    CoTaskMemFree(info.pszHelpFile);
    EXPECT_EQ(E_NOTIMPL, page->TranslateAccelerator(nullptr));
    // An empty object list disconnects the page. It must drop its reference here and not keep it
    // until its own destruction, because the recorder is a local that is about to go.
    EXPECT_EQ(S_OK, page->SetObjects(0, nullptr));
    EXPECT_EQ(encoder.references, 1) << "the page let go of the filter";
    EXPECT_EQ(0u, page->Release());
}

}  // namespace

namespace {

TEST_F(SettingsPage, GroupLengthShowsItsDurationAtTheInputFrameRate) {
    RecordingEncoder encoder;  // P-frame unit, interval 12, two B frames
    // Frame durations are in units of 100 ns, so 400000 is 40 ms, or 25 frames per second. The 34
    // frames worked out above then last 34 x 0.040 = 1.360 seconds.
    encoder.inputFrameDuration = 400000;
    {
        HostedSettingsPage page(encoder);
        ASSERT_TRUE(page.Active());
        EXPECT_EQ(page.Text(IDC_GOP_LENGTH_TEXT), L"GOP length: 34 (1.360s)");
        // Checked while the page is still open, so a pin reference that it kept for later would be
        // counted.
        EXPECT_EQ(encoder.pinReferences, 0) << "every pin and enumerator released";
    }
}

// Records where help would have been opened; nothing is launched.
class RecordingHelp : public HelpActions {
public:
    bool OpenDocument(const std::wstring& target) override {
        opened.push_back(target);
        return false;  // no browser: the search goes on to the help folders
    }
    bool OpenHelpTopic(const std::wstring& topic) override {
        opened.push_back(topic);
        return true;
    }
    // With no file found and no help path stored, the search has no folder entry to open. The test
    // below relies on that when it counts three targets for its three requests.
    bool FileExists(const std::wstring&) override { return false; }
    void ShowMessage(const std::wstring& caption, const std::wstring&) override { messages.push_back(caption); }
    bool ReadHelpPath(std::wstring*) override { return false; }
    std::wstring ModuleFolder() override { return L"C:\\Module\\"; }
    std::vector<std::wstring> opened;
    std::vector<std::wstring> messages;
};

TEST_F(SettingsPage, HelpLooksUpTheFiltersNameFromEveryEntry) {
    RecordingHelp help;
    // The replacement applies to the whole process and points to a local object. It has to be in
    // place before the first request and taken back before this test returns.
    SetHelpActions(&help);
    RecordingEncoder encoder;
    {
        HostedSettingsPage page(encoder);
        ASSERT_TRUE(page.Active());
        EXPECT_EQ(S_OK, page.Page()->Help(L"C:\\Ignored")) << "even when nothing could be opened";
        HELPINFO info{};
        info.cbSize = sizeof info;
        SendMessageW(page.Dialog(), WM_HELP, 0, reinterpret_cast<LPARAM>(&info));
        // The frame around the page: its Help reaches the same lookup while the page is active.
        SendMessageW(GetParent(page.Dialog()), WM_HELP, 0, reinterpret_cast<LPARAM>(&info));
        EXPECT_EQ(help.opened.size(), 3u);
        // The lookup asks for the .html name, while GetPageInfo reports the .htm one.
        for (const std::wstring& target : help.opened)
            EXPECT_NE(target.find(L"ORVOH264Encoder(4.0).html"), std::wstring::npos) << ::testing::PrintToString(target);
    }
    SetHelpActions(nullptr);
}

}  // namespace

namespace {

// Answers the date selector that the page opens modally on this thread: a
// timer running inside the dialog's message loop finds it, fills it and
// presses a button, as a user would.
struct SelectorAnswer {
    DateFieldTexts fields;
    bool pm = false;
    int button = IDOK;
    std::vector<std::wstring> shownSummaries;
};
// A timer procedure gets no pointer from its creator, so the answer travels through this global.
// It is set just for the time the selector is being opened and answered.
SelectorAnswer* g_answer = nullptr;

// Enumeration callback: TRUE goes on to the next window, FALSE stops once the caption matches. The
// handle goes back through the LPARAM and stays null when no window fits.
BOOL CALLBACK FindSelector(HWND window, LPARAM found) {
    wchar_t caption[64] = {};
    GetWindowTextW(window, caption, 64);
    if (std::wstring(caption) != L"Date and Time Selector") return TRUE;
    *reinterpret_cast<HWND*>(found) = window;
    return FALSE;
}

void CALLBACK AnswerSelector(HWND, UINT, UINT_PTR timer, DWORD) {
    HWND dialog = nullptr;
    EnumThreadWindows(GetCurrentThreadId(), FindSelector, reinterpret_cast<LPARAM>(&dialog));
    // The first tick may come before the dialog exists. The timer is left running then and tries
    // again 20 ms later.
    if (!dialog || !g_answer) return;
    // Stopped before anything is sent, so a later tick cannot answer the same dialog twice. The
    // identifier is the one passed in, since a timer without a window gets its number from the
    // system.
    KillTimer(nullptr, timer);
    wchar_t summary[64] = {};
    // Read before the fields are filled, because it has to show the date the selector opened with.
    GetDlgItemTextW(dialog, IDC_DATE_SUMMARY, summary, 64);
    g_answer->shownSummaries.push_back(summary);
    const DateFieldTexts& f = g_answer->fields;
    SetDlgItemTextW(dialog, IDC_MONTH, f.month.c_str());
    SetDlgItemTextW(dialog, IDC_DAY, f.day.c_str());
    SetDlgItemTextW(dialog, IDC_YEAR, f.year.c_str());
    SetDlgItemTextW(dialog, IDC_HOUR, f.hour.c_str());
    SetDlgItemTextW(dialog, IDC_MINUTE, f.minute.c_str());
    SetDlgItemTextW(dialog, IDC_SECOND, f.second.c_str());
    SendDlgItemMessageW(dialog, IDC_AM_PM, CB_SETCURSEL, g_answer->pm ? 1 : 0, 0);
    SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(g_answer->button, BN_CLICKED), 0);
}

void ChangeStartTimeAnswering(HostedSettingsPage& page, SelectorAnswer& answer) {
    g_answer = &answer;
    // The click below does not return until the modal selector closes, so the timer must be
    // started first. The dialog's own message loop delivers its ticks.
    SetTimer(nullptr, 0, 20, AnswerSelector);
    page.Click(IDC_START_TIME_CHANGE);
    g_answer = nullptr;
}

TEST_F(SettingsPage, ACustomStartTimeIsChosenInTheSelectorAndParsedByTheFilter) {
    RecordingEncoder encoder;
    encoder.settings.precisionTimeStamp = true;
    encoder.settings.startValue = 0.0;
    // What the recorder returns for the date text, in microseconds: 1436108829 seconds after the
    // start of 1970 is 5 July 2015, 15:07:09. The page must store this number and not work one out
    // itself.
    encoder.convertedValue = 1436108829000000.0;
    HostedSettingsPage page(encoder);
    ASSERT_TRUE(page.Active());
    EXPECT_EQ(page.Text(IDC_START_TIME_TEXT), L"1/1/1970 12:00:00 AM");
    ASSERT_TRUE(page.Enabled(IDC_START_TIME_CHANGE));

    SelectorAnswer answer{{L"7", L"5", L"2015", L"3", L"7", L"9"}, true, IDOK, {}};
    ChangeStartTimeAnswering(page, answer);
    EXPECT_EQ(answer.shownSummaries, (std::vector<std::wstring>{L"01/01/1970 12:00:00 AM"}))
        << "the selector opens on the page's start value";
    // Minutes and seconds are filled up to two digits, month, day and hour are not: the typed 7
    // and 9 become 07 and 09. The selector's own summary pads the month and day too.
    EXPECT_EQ(encoder.convertedDates, (std::vector<std::wstring>{L"7/5/2015 3:07:09 PM"}));
    EXPECT_EQ(page.Text(IDC_START_TIME_TEXT), L"7/5/2015 3:07:09 PM");
    ASSERT_FALSE(page.site.statusChanges.empty());
    page.Apply();
    EXPECT_EQ(encoder.LastValue("put_PrecisionTimeStampStartValue"), "1436108829000000.0");

    // Cancelled: nothing is parsed and nothing changes.
    encoder.calls.clear();
    page.site.statusChanges.clear();
    SelectorAnswer cancelled{{L"1", L"1", L"2001", L"1", L"0", L"0"}, false, IDCANCEL, {}};
    ChangeStartTimeAnswering(page, cancelled);
    // The one conversion is that of the first answer; cancelling must not ask the filter for
    // another.
    EXPECT_EQ(encoder.convertedDates.size(), 1u);
    EXPECT_TRUE(page.site.statusChanges.empty());
    EXPECT_EQ(S_FALSE, page.Page()->IsPageDirty());
}

}  // namespace

namespace {

// With no answer from the filter the page falls back to quality driven with factor 1, not the 20
// that the recorder holds, and to no engines. Apply still writes the complete stopped list, so
// these values do reach the filter.
TEST_F(SettingsPage, FailingGettersLeaveThePagesOwnValues) {
    RecordingEncoder encoder;
    encoder.gettersFail = true;
    HostedSettingsPage page(encoder);
    ASSERT_TRUE(page.Active()) << "a filter that answers nothing can still be shown";
    EXPECT_EQ(page.SelectedText(IDC_QUALITY_FACTOR), L"1");
    EXPECT_TRUE(page.Checked(IDC_QUALITY_DRIVEN));
    EXPECT_FALSE(page.Enabled(IDC_QUICK_SYNC_HARDWARE));
    page.Touch();
    page.Apply();
    EXPECT_EQ(encoder.CallNames(), StoppedOrder({}));
    EXPECT_EQ(encoder.LastValue("put_QualityFactor"), "1");
    EXPECT_EQ(encoder.LastValue("put_EnableSuperCompression"), "0") << "a Boolean that fails reads as FALSE";
    EXPECT_EQ(encoder.LastValue("put_PrecisionTimeStampStartValue"), "0.0");
}

}  // namespace

namespace {

TEST_F(SettingsPage, DescriptionAndGroupLengthAreDrawnInBlueOnTheFaceColour) {
    RecordingEncoder encoder;
    HostedSettingsPage page(encoder);
    ASSERT_TRUE(page.Active());
    HDC dc = GetDC(page.Dialog());
    for (int id : {IDC_DESCRIPTION, IDC_GOP_LENGTH_TEXT}) {
        // Back to black before each message, so that the blue set for the first control cannot
        // pass for the second.
        SetTextColor(dc, RGB(0, 0, 0));
        const LRESULT brush = SendMessageW(page.Dialog(), WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc),
                                           reinterpret_cast<LPARAM>(page.Control(id)));
        // System colour brushes are shared handles owned by Windows, so comparing the handles is
        // enough and nobody deletes them.
        EXPECT_EQ(brush, reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_3DFACE))) << id;
        EXPECT_EQ(GetTextColor(dc), RGB(0, 0, 230)) << id;
        EXPECT_EQ(GetBkMode(dc), TRANSPARENT) << id;
    }
    // The loop left the device context blue. Without this reset the check that the label's text
    // stays black would fail for the wrong reason.
    SetTextColor(dc, RGB(0, 0, 0));
    SendMessageW(page.Dialog(), WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc),
                 reinterpret_cast<LPARAM>(page.Control(IDC_GOP_LABEL)));
    EXPECT_EQ(GetTextColor(dc), RGB(0, 0, 0)) << "other texts keep the dialog's colours";
    ReleaseDC(page.Dialog(), dc);
}

}  // namespace
