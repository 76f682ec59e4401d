/*
 * Checks the functions that turn codes, times, numbers, GUIDs, media types, filters and pins into
 * text. Where a result depends on the shared TraceFlags word, ScopedTraceFlags sets it for the
 * test; small builders and COM doubles supply the input. Several functions return pointers into a
 * ring of slots that later calls overwrite, so a text is compared at once or held only while its
 * slot lasts. Format blocks in a GuardedBuffer end at inaccessible memory, which turns a read past
 * their length into a fault. The registry tests write a key under HKEY_CLASSES_ROOT and delete it
 * afterwards.
 */
#include "TraceTexts.h"

#include <gtest/gtest.h>

#include <uuids.h>
#include <amvideo.h>
#include <dvdmedia.h>
#include <mmreg.h>
#include <vfwmsgs.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "TraceCodeTables.h"
#include "TraceFlags.h"
#include "guarded_buffer.h"

namespace {

// Sets TraceFlags for one test and restores the previous word afterwards.
class ScopedTraceFlags {
public:
    // The initializer saves the old word before the body overwrites it, so the order matters.
    explicit ScopedTraceFlags(DWORD flags) : saved_(TraceFlags) { TraceFlags = flags; }
    ~ScopedTraceFlags() { TraceFlags = saved_; }
    // A copy would restore the word a second time, possibly after another guard had set its own.
    ScopedTraceFlags(const ScopedTraceFlags&) = delete;
    ScopedTraceFlags& operator=(const ScopedTraceFlags&) = delete;

private:
    DWORD saved_;
};

// A text shorter than n comes back whole, so the comparison fails instead of substr throwing. The
// text must not be null.
std::string StartOf(const char* text, size_t n) { return std::string(text).substr(0, n); }

// ---------------------------------------------------------------------------
// Code tables and error texts

void ExpectTableSortedAndFindable(const CodeTextEntry* table, int count) {
    // A failed ASSERT leaves this helper only, not the calling test. An empty table would
    // otherwise pass both loops unnoticed.
    ASSERT_GT(count, 0);
    // The strict comparison also rules out duplicates. The next loop depends on that: with two
    // rows of the same code, the search could return the address of only one of them.
    for (int i = 1; i < count; ++i)
        EXPECT_LT(table[i - 1].code, table[i].code) << "row " << i << " out of order";
    for (int i = 0; i < count; ++i) {
        // Compares row addresses, so a hit on a neighbouring row fails even if its text were the
        // same.
        EXPECT_EQ(&table[i], FindCodeTextEntry(table[i].code, table, count)) << "row " << i;
        // Stops before the next line reads the first character through a null pointer.
        ASSERT_NE(nullptr, table[i].text);
        EXPECT_NE('\0', table[i].text[0]);
    }
}

TEST(TraceCodeTables, HResultTableIsStrictlyAscendingAndEveryRowIsFound) {
    // Pins the number of rows: whoever adds or removes one has to change this number as well.
    EXPECT_EQ(105, HResultTextTableCount);
    ExpectTableSortedAndFindable(HResultTextTable, HResultTextTableCount);
}

TEST(TraceCodeTables, WinsockTableIsStrictlyAscendingAndEveryRowIsFound) {
    EXPECT_EQ(89, WinsockTextTableCount);
    ExpectTableSortedAndFindable(WinsockTextTable, WinsockTextTableCount);
}

TEST(TraceCodeTables, HResultTableFirstLastAndOutOfRange) {
    const int n = HResultTextTableCount;
    // Codes are ordered as unsigned numbers, which puts S_OK (0) first and the failure codes, with
    // their top bit set, after all success codes.
    EXPECT_EQ(&HResultTextTable[0], FindCodeTextEntry(0, HResultTextTable, n));
    EXPECT_STREQ("S_OK", HResultTextTable[0].text);
    EXPECT_EQ(&HResultTextTable[n - 1], FindCodeTextEntry(0xFEDCBA98u, HResultTextTable, n));
    EXPECT_STREQ("E_ABORTED_BY_DOWNSTREAM_FILTER", HResultTextTable[n - 1].text);
    // One above the last code, then the largest possible DWORD: both must end the search without
    // reading past the table.
    EXPECT_EQ(nullptr, FindCodeTextEntry(0xFEDCBA99u, HResultTextTable, n));
    EXPECT_EQ(nullptr, FindCodeTextEntry(0xFFFFFFFFu, HResultTextTable, n));
    EXPECT_EQ(nullptr, FindCodeTextEntry(0x00000008u, HResultTextTable, n));  // a gap
    EXPECT_EQ(nullptr, FindCodeTextEntry(0x80050044u, HResultTextTable, n));  // a gap
}

TEST(TraceCodeTables, WinsockTableFirstLastAndOutOfRange) {
    const int n = WinsockTextTableCount;
    EXPECT_EQ(&WinsockTextTable[0], FindCodeTextEntry(10004, WinsockTextTable, n));
    EXPECT_EQ(&WinsockTextTable[n - 1], FindCodeTextEntry(11031, WinsockTextTable, n));
    EXPECT_EQ(nullptr, FindCodeTextEntry(0, WinsockTextTable, n));
    // The nearest misses on both sides: the first row is 10004 and the last is 11031.
    EXPECT_EQ(nullptr, FindCodeTextEntry(10003, WinsockTextTable, n));
    EXPECT_EQ(nullptr, FindCodeTextEntry(11032, WinsockTextTable, n));
    // Taken as a signed number this code is negative and would lie below the first row; as
    // unsigned it lies above the last.
    EXPECT_EQ(nullptr, FindCodeTextEntry(0x80000000u, WinsockTextTable, n));
    EXPECT_EQ(nullptr, FindCodeTextEntry(10005, WinsockTextTable, n));  // a gap
}

TEST(TraceCodeTables, SmallTablesAndUnsignedOrder) {
    // A single row is the smallest table with something to find, and it is missed once from below
    // and once from above.
    const CodeTextEntry one[] = {{5, "five"}};
    EXPECT_EQ(&one[0], FindCodeTextEntry(5, one, 1));
    EXPECT_EQ(nullptr, FindCodeTextEntry(4, one, 1));
    EXPECT_EQ(nullptr, FindCodeTextEntry(6, one, 1));
    const CodeTextEntry two[] = {{1, "one"}, {0x80000000u, "high"}};
    EXPECT_EQ(&two[1], FindCodeTextEntry(0x80000000u, two, 2));
    EXPECT_EQ(nullptr, FindCodeTextEntry(2, two, 2));
    // The codes lie on both sides of the sign bit. A signed comparison would see 0x80000001 as
    // less than 1 and take this table for unsorted; the unsigned one finds the middle row and
    // reports 0x80000000 as a gap.
    const CodeTextEntry three[] = {{1, "a"}, {0x7FFFFFFFu, "b"}, {0x80000001u, "c"}};
    EXPECT_EQ(&three[1], FindCodeTextEntry(0x7FFFFFFFu, three, 3));
    EXPECT_EQ(nullptr, FindCodeTextEntry(0x80000000u, three, 3));
    // With a count of 0 the search has to end before it touches the table, which here is null.
    EXPECT_EQ(nullptr, FindCodeTextEntry(1, nullptr, 0));
}

TEST(TraceCodeTables, TellingRows) {
    // These texts are compared character for character, so a change of wording in the table has to
    // be repeated here.
    EXPECT_STREQ("ORMM_E_CUDA_DEVICE_NOT_AVAILABLE - CUDA device is not available",
                 GetErrorText(static_cast<HRESULT>(0x80050050)));
    EXPECT_STREQ("ORMM_E_SSE4_NOT_AVAILABLE - This codec/filter/feature requires processors with SSE4 capabilities",
                 GetErrorText(static_cast<HRESULT>(0x80050051)));
    EXPECT_STREQ("E_ABORTED_BY_THIS_FILTER", GetErrorText(static_cast<HRESULT>(0xFEDCBA97)));
    EXPECT_STREQ("E_ABORTED_BY_DOWNSTREAM_FILTER", GetErrorText(static_cast<HRESULT>(0xFEDCBA98)));
    EXPECT_STREQ("ORMM_E_NO_MEDIA - No media handler is available.",
                 GetErrorText(static_cast<HRESULT>(0x80050042)));
    EXPECT_STREQ("MK_S_ASYNCHRONOUS - Operation succeeded, but will complete asynchronously",
                 GetErrorText(static_cast<HRESULT>(0x000401E8)));
    // The code is built from its parts: 0xC0000000 for the error severity, 0x6D for the facility
    // in the high word, and 0x7E = 126, which is ERROR_MOD_NOT_FOUND. The next one ends in 0x7F =
    // 127, ERROR_PROC_NOT_FOUND.
    EXPECT_STREQ("VcppException(ERROR_SEVERITY_ERROR, ERROR_MOD_NOT_FOUND) - One or more delay loaded modules are missing",
                 GetErrorText(static_cast<HRESULT>(0xC06D007E)));
    EXPECT_STREQ("VcppException(ERROR_SEVERITY_ERROR, ERROR_PROC_NOT_FOUND) - The function cannot be found in a delay loaded modules",
                 GetErrorText(static_cast<HRESULT>(0xC06D007F)));
    EXPECT_STREQ("WSAETIMEDOUT = A connection attempt failed because the connected party did not properly "
                 "respond after a period of time, or established connection failed because connected host "
                 "has failed to respond",
                 GetWinsockErrorText(10060));
    EXPECT_STREQ("E_NOTIMPL", GetErrorText(E_NOTIMPL));
    EXPECT_STREQ("S_FALSE", GetErrorText(S_FALSE));
    EXPECT_STREQ("E_OUTOFMEMORY", GetErrorText(E_OUTOFMEMORY));
    // The macro gives 0x80070002. Its low word, 2, is outside the Winsock range, so the text comes
    // from the HRESULT table.
    EXPECT_STREQ("HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)",
                 GetErrorText(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)));
}

TEST(TraceCodeTables, RowsWithDescriptionsAndWithout) {
    // The rows named with descriptions carry " - "; the others do not.
    for (int i = 0; i < HResultTextTableCount; ++i) {
        const std::string text = HResultTextTable[i].text;
        const DWORD code = HResultTextTable[i].code;
        // Two single codes and two ranges name the rows with a description. For example 0x80050050
        // falls into the first range and its text has " - ", while E_NOTIMPL (0x80004001) falls
        // into none. A described row added outside these ranges needs this condition extended.
        const bool described = code == 0x000401E8u || code == 0x00050048u ||
                               (code >= 0x80050020u && code <= 0x80050053u) ||
                               (code >= 0xC00D0000u && code <= 0xC06D007Fu);
        // Checks both directions: a described row without the separator fails, and so does a plain
        // row that has one.
        EXPECT_EQ(described, text.find(" - ") != std::string::npos) << text;
    }
    for (int i = 0; i < WinsockTextTableCount; ++i)
        EXPECT_NE(std::string::npos, std::string(WinsockTextTable[i].text).find(" = "))
            << WinsockTextTable[i].text;
    // Compares only the name and the first letter of the description; 24 is the length of the
    // expected string.
    EXPECT_EQ(0, StartOf(GetWinsockErrorText(11024), 24).compare("WSA_QOS_EUNKOWNPSOBJ = A"));
}

TEST(TraceTexts, ErrorTextEdgeCases) {
    const char* dvrStopped = GetErrorText(static_cast<HRESULT>(0x80050023));
    // EXPECT_EQ on two char pointers compares addresses, so a known code must return the table's
    // own text and not a copy. Such a pointer does not depend on any ring slot.
    EXPECT_EQ(FindCodeTextEntry(0x80050023u, HResultTextTable, HResultTextTableCount)->text, dvrStopped);
    EXPECT_EQ("ORMM_E_DVR_STOPPED - ", StartOf(dvrStopped, 21));
    EXPECT_STREQ("ORMM_S_DVR_WAITING", GetErrorText(static_cast<HRESULT>(0x00050024)));
    // The low word 0x2714 is 10004. An HRESULT of the form 0x8007xxxx with a Winsock number inside
    // is looked up in the Winsock table.
    EXPECT_EQ("WSAEINTR = ", StartOf(GetErrorText(static_cast<HRESULT>(0x80072714)), 11));
    EXPECT_STREQ(GetWinsockErrorText(10004), GetErrorText(static_cast<HRESULT>(0x80072714)));
    // 0x2711 is 10001, inside the Winsock range but without a row, so the text gives the number in
    // decimal and hexadecimal.
    EXPECT_STREQ("Unknown Winsock error (10001=0x00002711)", GetErrorText(static_cast<HRESULT>(0x80072711)));
    // A code in neither table and outside the Winsock range is shown as plain hexadecimal.
    EXPECT_STREQ("0x12345678", GetErrorText(static_cast<HRESULT>(0x12345678)));
    // The Winsock range ends are Winsock texts; just outside them the HRESULT form.
    EXPECT_STREQ("Unknown Winsock error (10000=0x00002710)", GetErrorText(static_cast<HRESULT>(0x80072710)));
    EXPECT_STREQ("Unknown Winsock error (11999=0x00002EDF)", GetErrorText(static_cast<HRESULT>(0x80072EDF)));
    // 0x270F is 9999 and, in the next line, 0x2EE0 is 12000: the nearest numbers outside the range
    // 10000 to 11999.
    EXPECT_STREQ("0x8007270F", GetErrorText(static_cast<HRESULT>(0x8007270F)));
    EXPECT_STREQ("0x80072EE0", GetErrorText(static_cast<HRESULT>(0x80072EE0)));
    // The same 32 bits appear signed in the decimal part and unsigned in the hexadecimal part.
    EXPECT_STREQ("Unknown Winsock error (-1=0xFFFFFFFF)", GetWinsockErrorText(-1));
}

TEST(TraceTexts, ErrorTextIfTracing) {
    {
        // TRACE_ON is missing here, so tracing counts as off. The result is an empty string and
        // not null, which keeps it usable as a "%s" argument.
        ScopedTraceFlags flags(TRACE_DIGIT_GROUPS);
        EXPECT_STREQ("", GetErrorTextIfTracing(E_FAIL));
    }
    {
        ScopedTraceFlags flags(TRACE_ON | TRACE_DIGIT_GROUPS);
        EXPECT_STREQ("E_FAIL", GetErrorTextIfTracing(E_FAIL));
    }
}

// ---------------------------------------------------------------------------
// Durations, sample times and numbers

TEST(TraceTexts, FormatDuration) {
    ScopedTraceFlags flags(TRACE_ON | TRACE_DIGIT_GROUPS);
    // Below 1000 the value stays in milliseconds; from 1000 on it is shown in seconds with three
    // decimals.
    EXPECT_STREQ("999ms", FormatDuration(999));
    EXPECT_STREQ("1.000s", FormatDuration(1000));
    // -1500 splits into -1 and a remainder of -500, yet the sign may appear only once. The limit
    // applies to the size of the value, so -999 stays in milliseconds and -1000 does not.
    EXPECT_STREQ("-1.500s", FormatDuration(-1500));
    EXPECT_STREQ("-999ms", FormatDuration(-999));
    EXPECT_STREQ("0ms", FormatDuration(0));
    EXPECT_STREQ("-1.000s", FormatDuration(-1000));
    EXPECT_STREQ("123456.789s", FormatDuration(123456789));
    EXPECT_STREQ("9223372036854775.807s", FormatDuration(LLONG_MAX));
    // LLONG_MIN has no positive counterpart in 64 bits, so a plain negation would overflow; the
    // digits must still come out right, ending in 808 and not 807.
    EXPECT_STREQ("-9223372036854775.808s", FormatDuration(LLONG_MIN));
}

TEST(TraceTexts, FormatDurationIsEmptyWhenTracingIsOff) {
    // Other flags are set, but without TRACE_ON the result is empty for both the short and the
    // long form.
    ScopedTraceFlags flags(TRACE_DIGIT_GROUPS | TRACE_TO_FILE | TRACE_TIME);
    EXPECT_STREQ("", FormatDuration(999));
    EXPECT_STREQ("", FormatDuration(123456));
}

TEST(TraceTexts, NinthFormatDurationOverwritesTheFirst) {
    ScopedTraceFlags flags(TRACE_ON | TRACE_DIGIT_GROUPS);
    const char* texts[9];
    // Nine calls against a ring of eight slots: the results are "1ms" to "9ms", and the last one
    // lands in the slot of the first.
    for (int i = 0; i < 9; ++i) texts[i] = FormatDuration(i + 1);
    for (int i = 0; i < 8; ++i)
        for (int j = i + 1; j < 8; ++j) EXPECT_NE(texts[i], texts[j]);
    // Equal addresses prove the reuse, and the pointer kept from the first call now reads "9ms".
    EXPECT_EQ(texts[0], texts[8]);
    EXPECT_STREQ("9ms", texts[0]);
    // The other seven slots keep their text. A single trace statement can therefore use up to
    // eight durations, and a ninth would change the first.
    for (int i = 1; i < 8; ++i) EXPECT_EQ(std::to_string(i + 1) + "ms", texts[i]);
}

TEST(TraceTexts, FormatNumberDigitGroups) {
    ScopedTraceFlags flags(TRACE_DIGIT_GROUPS);  // the initial word; tracing need not be on
    // Groups are split off from the right in threes, and the fourth takes whatever is left, as in
    // 2147 483 647 999. Values near the 64-bit limits get names instead: the exact maximum, then
    // "/2+" down to 0x3FFFFFFFFFFFFFFF, then "/4+" down to 0x1FFFFFFFFFFFFFFF. On the negative
    // side MIN_INT64 stands for minus the maximum, while LLONG_MIN, one lower, falls under "/2-".
    struct {
        LONGLONG n;
        const char* text;
    } cases[] = {
        {0, "0"},
        {7, "7"},
        {999, "999"},
        {-999, "-999"},
        {1000, "1 000"},
        {1001, "1 001"},
        {-1234, "-1 234"},
        {333333, "333 333"},
        {999999, "999 999"},
        {1000000, "1 000 000"},
        {1234567890, "1 234 567 890"},
        {-1234567890, "-1 234 567 890"},
        {2147483647999LL, "2147 483 647 999"},  // four groups at most
        {1000000000000LL, "1000 000 000 000"},
        {0x7FFFFFFFFFFFFFFFLL, "MAX_INT64"},
        {0x7FFFFFFFFFFFFFFELL, "MAX_INT64/2+"},
        {0x3FFFFFFFFFFFFFFFLL, "MAX_INT64/2+"},
        {0x3FFFFFFFFFFFFFFELL, "MAX_INT64/4+"},
        {0x1FFFFFFFFFFFFFFFLL, "MAX_INT64/4+"},
        {-0x7FFFFFFFFFFFFFFFLL, "MIN_INT64"},
        {LLONG_MIN, "MIN_INT64/2-"},
        {-0x3FFFFFFFFFFFFFFFLL, "MIN_INT64/2-"},
    };
    for (const auto& c : cases) EXPECT_STREQ(c.text, FormatNumber(c.n)) << c.n;
    // One step nearer to zero than the last named values. Only the absence of the name is checked
    // here, not the digits.
    EXPECT_STRNE("MIN_INT64/2-", FormatNumber(-0x3FFFFFFFFFFFFFFELL));
    EXPECT_STRNE("MAX_INT64/4+", FormatNumber(0x1FFFFFFFFFFFFFFELL));
}

TEST(TraceTexts, FormatNumberByteUnits) {
    // Without TRACE_DIGIT_GROUPS the same function shows its number as a byte size.
    ScopedTraceFlags flags(TRACE_ON);
    // Each step cuts off and does not round. 1500000 / 1024 = 1464 KB; 1464 = 1024 + 440, and 440
    // * 1000 / 1024 = 429, hence 1.429MB, where dividing the bytes directly would give 1.430.
    // Positive values change to MB at 1024000, which is 1000 KB and shows as 0.976MB; negative
    // ones change only below -1048576, which still shows as -1024KB. The named limits come before
    // the units.
    struct {
        LONGLONG n;
        const char* text;
    } cases[] = {
        {0, "0 bytes"},
        {9999, "9999 bytes"},
        {-9999, "-9999 bytes"},
        {10000, "9KB"},
        {1023999, "999KB"},
        {1024000, "0.976MB"},
        {1048576, "1.000MB"},
        {1500000, "1.429MB"},
        {-10000, "-9KB"},
        {-1048576, "-1024KB"},
        {-1048577, "-1.000MB"},
        {-1500000, "-1.429MB"},
        {0x7FFFFFFFFFFFFFFFLL, "MAX_INT64"},
        {0x3FFFFFFFFFFFFFFFLL, "MAX_INT64/2+"},
        {0x1FFFFFFFFFFFFFFFLL, "MAX_INT64/4+"},
        {-0x7FFFFFFFFFFFFFFFLL, "MIN_INT64"},
        {LLONG_MIN, "MIN_INT64/2-"},
    };
    for (const auto& c : cases) EXPECT_STREQ(c.text, FormatNumber(c.n)) << c.n;
}

TEST(TraceTexts, FilterStateNames) {
    EXPECT_STREQ("Stopped", GetFilterStateName(State_Stopped));
    EXPECT_STREQ("Paused", GetFilterStateName(State_Paused));
    EXPECT_STREQ("Running", GetFilterStateName(State_Running));
    // A value outside the enumeration is shown as a signed number instead of being used to pick a
    // name.
    EXPECT_STREQ("Unknown (7)", GetFilterStateName(static_cast<FILTER_STATE>(7)));
    EXPECT_STREQ("Unknown (-1)", GetFilterStateName(static_cast<FILTER_STATE>(-1)));
}

// A media sample whose GetTime answers as the test says.
class FakeSample : public IMediaSample {
public:
    // The result code and the start time are independent, so a test can pair a time with a failure
    // or with a success code that carries a warning.
    FakeSample(HRESULT hr, REFERENCE_TIME start) : hr_(hr), start_(start) {}
    STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
        // IMediaSample derives from IUnknown in a single line, so one pointer serves both ids.
        // Under COM rules the caller owns the reference added here.
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IMediaSample)) {
            *out = static_cast<IMediaSample*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++refs_; }
    // Only counts and never deletes, because the tests keep their samples on the stack.
    STDMETHODIMP_(ULONG) Release() override { return --refs_; }
    STDMETHODIMP GetPointer(BYTE**) override { return E_NOTIMPL; }
    STDMETHODIMP_(LONG) GetSize() override { return 0; }
    // Writes both times even when hr_ is a failure, so a caller that ignores the result would show
    // a time it should not trust.
    STDMETHODIMP GetTime(REFERENCE_TIME* start, REFERENCE_TIME* stop) override {
        *start = start_;
        *stop = start_ + 1;
        return hr_;
    }
    STDMETHODIMP SetTime(REFERENCE_TIME*, REFERENCE_TIME*) override { return E_NOTIMPL; }
    STDMETHODIMP IsSyncPoint() override { return S_FALSE; }
    STDMETHODIMP SetSyncPoint(BOOL) override { return E_NOTIMPL; }
    STDMETHODIMP IsPreroll() override { return S_FALSE; }
    STDMETHODIMP SetPreroll(BOOL) override { return E_NOTIMPL; }
    STDMETHODIMP_(LONG) GetActualDataLength() override { return 0; }
    STDMETHODIMP SetActualDataLength(LONG) override { return E_NOTIMPL; }
    STDMETHODIMP GetMediaType(AM_MEDIA_TYPE**) override { return E_NOTIMPL; }
    STDMETHODIMP SetMediaType(AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
    STDMETHODIMP IsDiscontinuity() override { return S_FALSE; }
    STDMETHODIMP SetDiscontinuity(BOOL) override { return E_NOTIMPL; }
    STDMETHODIMP GetMediaTime(LONGLONG*, LONGLONG*) override { return E_NOTIMPL; }
    STDMETHODIMP SetMediaTime(LONGLONG*, LONGLONG*) override { return E_NOTIMPL; }

private:
    ULONG refs_ = 1;
    HRESULT hr_;
    REFERENCE_TIME start_;
};

TEST(TraceTexts, FormatSampleTime) {
    ScopedTraceFlags flags(TRACE_ON | TRACE_DIGIT_GROUPS);
    EXPECT_STREQ("NULL", FormatSampleTime(nullptr));
    FakeSample noTime(VFW_E_SAMPLE_TIME_NOT_SET, 0);
    EXPECT_STREQ("NO TIME", FormatSampleTime(&noTime));
    // The two extreme values are shown by name and not converted into a duration.
    FakeSample maxTime(S_OK, 0x7FFFFFFFFFFFFFFFLL);
    EXPECT_STREQ("MAX_INT64", FormatSampleTime(&maxTime));
    FakeSample minTime(S_OK, -0x7FFFFFFFFFFFFFFFLL);
    EXPECT_STREQ("MIN_INT64", FormatSampleTime(&minTime));
    // Sample times are in units of 100 ns: 15000000 / 10000 = 1500 ms, which the duration form
    // shows as 1.500s.
    FakeSample normal(S_OK, 15000000);  // 1.5 s
    EXPECT_STREQ("1.500s", FormatSampleTime(&normal));
    // VFW_S_NO_STOP_TIME is a success code: only the stop time is missing, so the start is still
    // shown, 5000000 / 10000 = 500 ms.
    FakeSample noStop(VFW_S_NO_STOP_TIME, 5000000);
    EXPECT_STREQ("500ms", FormatSampleTime(&noStop));
    FakeSample negative(S_OK, -9990000);
    EXPECT_STREQ("-999ms", FormatSampleTime(&negative));
}

// ---------------------------------------------------------------------------
// GUIDs, media types and compressions

GUID FourccGuid(DWORD fourcc) {
    // The standard pattern for subtypes made from a FOURCC: the code fills the first field and the
    // rest is fixed, as in {32595559-0000-0010-8000-00AA00389B71} for YUY2.
    GUID g = {fourcc, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
    return g;
}

TEST(TraceTexts, GuidTexts) {
    EXPECT_STREQ("GUID_NULL", GetGuidText(GUID_NULL));
    EXPECT_STREQ("MEDIASUBTYPE_UDPStream", GetGuidText(MEDIASUBTYPE_UDPStream));
    // RGB24 has no name in this function, so it appears in registry form: braces and upper-case
    // digits.
    EXPECT_STREQ("{E436EB7D-524F-11CE-9F53-0020AF0BA770}", GetGuidText(MEDIASUBTYPE_RGB24));
    const char* a = GetGuidText(MEDIASUBTYPE_RGB24);
    const char* b = GetGuidText(MEDIASUBTYPE_RGB32);
    // Two results must be usable in the same statement, so the second call may not overwrite the
    // first.
    EXPECT_NE(a, b);
    EXPECT_STREQ("{E436EB7E-524F-11CE-9F53-0020AF0BA770}", b);
}

TEST(TraceTexts, MajorAndFormatTypeNames) {
    EXPECT_STREQ("MEDIATYPE_Video", GetMajorTypeName(MEDIATYPE_Video));
    EXPECT_STREQ("MEDIATYPE_Audio", GetMajorTypeName(MEDIATYPE_Audio));
    EXPECT_STREQ("MEDIATYPE_Stream", GetMajorTypeName(MEDIATYPE_Stream));
    EXPECT_STREQ("MEDIATYPE_URL_STREAM", GetMajorTypeName(MEDIATYPE_URL_STREAM));
    EXPECT_STREQ("MEDIATYPE_QVRT", GetMajorTypeName(MEDIATYPE_QVRT));
    // The GUID is written out, which checks the name against the value itself and not against a
    // header's constant.
    const GUID dtvcc = {0xfb77e152, 0x53b2, 0x499c, {0xb7, 0x9b, 0xea, 0xce, 0xe4, 0xb7, 0xe0, 0x3c}};
    EXPECT_STREQ("MEDIATYPE_DTVCCData", GetMajorTypeName(dtvcc));
    EXPECT_STREQ("GUID_NULL", GetMajorTypeName(GUID_NULL));
    // A subtype passed as a major type is unknown there and falls back to the registry form.
    EXPECT_STREQ("{E436EB7D-524F-11CE-9F53-0020AF0BA770}", GetMajorTypeName(MEDIASUBTYPE_RGB24));

    EXPECT_STREQ("FORMAT_VideoInfo", GetFormatTypeName(FORMAT_VideoInfo));
    EXPECT_STREQ("FORMAT_VideoInfo2", GetFormatTypeName(FORMAT_VideoInfo2));
    EXPECT_STREQ("FORMAT_WaveFormatEx", GetFormatTypeName(FORMAT_WaveFormatEx));
    EXPECT_STREQ("FORMAT_MPEG2Video", GetFormatTypeName(FORMAT_MPEG2Video));
    EXPECT_STREQ("FORMAT_DvInfo", GetFormatTypeName(FORMAT_DvInfo));
    EXPECT_STREQ("FORMAT_None", GetFormatTypeName(FORMAT_None));
    EXPECT_STREQ("FORMAT_MPEGStreams", GetFormatTypeName(FORMAT_MPEGStreams));
}

TEST(TraceTexts, SubtypeNames) {
    // The values 0 to 5 in the first field are the BI_ compression constants, from BI_RGB to
    // BI_PNG, and get names instead of a four-character text.
    EXPECT_STREQ("RGB", GetSubtypeName(FourccGuid(0)));
    EXPECT_STREQ("RLE8", GetSubtypeName(FourccGuid(1)));
    EXPECT_STREQ("RLE4", GetSubtypeName(FourccGuid(2)));
    EXPECT_STREQ("BITFIELDS", GetSubtypeName(FourccGuid(3)));
    EXPECT_STREQ("JPEG", GetSubtypeName(FourccGuid(4)));
    EXPECT_STREQ("PNG", GetSubtypeName(FourccGuid(5)));
    // The characters are stored lowest byte first: 0x59, 0x55, 0x59, 0x32 read as Y, U, Y, 2,
    // while the hexadecimal number shows them in reverse.
    EXPECT_STREQ("0x32595559 (YUY2)", GetSubtypeName(MEDIASUBTYPE_YUY2));
    EXPECT_STREQ("0x34363248 (H264)", GetSubtypeName(FourccGuid(MAKEFOURCC('H', '2', '6', '4'))));
    EXPECT_STREQ("0x00003436 (  64)", GetSubtypeName(FourccGuid(0x3436)));  // "%4s" pads a short text
    // Not a FOURCC GUID: the registry form.
    EXPECT_STREQ("{E436EB7D-524F-11CE-9F53-0020AF0BA770}", GetSubtypeName(MEDIASUBTYPE_RGB24));
    GUID almost = FourccGuid(MAKEFOURCC('Y', 'U', 'Y', '2'));
    // A single different byte at the very end breaks the pattern, so the first field must no
    // longer be read as a FOURCC.
    almost.Data4[7] = 0x72;
    EXPECT_STREQ("{32595559-0000-0010-8000-00AA00389B72}", GetSubtypeName(almost));
    // GUID_NULL also has 0 in its first field but lacks the fixed rest, so it must not turn into
    // "RGB".
    EXPECT_STREQ("GUID_NULL", GetSubtypeName(GUID_NULL));
}

TEST(TraceTexts, CompressionNames) {
    // Names here are four characters long, which is why RGB carries a trailing space and BITFIELDS
    // is cut to BITF.
    EXPECT_STREQ("RGB ", GetCompressionName(BI_RGB));
    EXPECT_STREQ("RLE8", GetCompressionName(BI_RLE8));
    EXPECT_STREQ("RLE4", GetCompressionName(BI_RLE4));
    EXPECT_STREQ("BITF", GetCompressionName(BI_BITFIELDS));
    EXPECT_STREQ("YUY2", GetCompressionName(MAKEFOURCC('Y', 'U', 'Y', '2')));
    EXPECT_STREQ("H264", GetCompressionName(MAKEFOURCC('H', '2', '6', '4')));
    EXPECT_STREQ("avc1", GetCompressionName(MAKEFOURCC('a', 'v', 'c', '1')));
    // Unlike GetSubtypeName, this function has no name for 4, so it shows the number.
    EXPECT_STREQ("Comp=0x00000004", GetCompressionName(4));
    // The space as fourth character is enough for the hexadecimal form, and so is the byte 0xFF in
    // the next case.
    EXPECT_STREQ("Comp=0x20424752", GetCompressionName(MAKEFOURCC('R', 'G', 'B', ' ')));
    EXPECT_STREQ("Comp=0xFF595559", GetCompressionName(0xFF595559u));
    const char* a = GetCompressionName(MAKEFOURCC('Y', 'V', '1', '2'));
    const char* b = GetCompressionName(MAKEFOURCC('N', 'V', '1', '2'));
    EXPECT_NE(a, b);
    EXPECT_STREQ("YV12", a);
    EXPECT_STREQ("NV12", b);
}

// ---------------------------------------------------------------------------
// DumpMediaType

AM_MEDIA_TYPE MediaType(const GUID& major, const GUID& sub, const GUID& format, const void* block,
                        ULONG length) {
    AM_MEDIA_TYPE mt;
    // Clears the fields not set below, among them the pUnk pointer.
    memset(&mt, 0, sizeof mt);
    mt.majortype = major;
    mt.subtype = sub;
    mt.formattype = format;
    // The structure wants a writable pointer, hence the cast. The block is borrowed and not
    // copied: it must outlive the media type and must not be freed through it.
    mt.pbFormat = static_cast<BYTE*>(const_cast<void*>(block));
    // The length is taken as given and not checked against the block, which lets tests claim fewer
    // bytes or describe a block that is absent.
    mt.cbFormat = length;
    return mt;
}

VIDEOINFOHEADER VideoInfo(LONG width, LONG height, WORD bits, DWORD compression) {
    VIDEOINFOHEADER vih;
    memset(&vih, 0, sizeof vih);
    // In units of 100 ns, about 30 frames per second. The dump prints this number as it is.
    vih.AvgTimePerFrame = 333333;
    vih.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    vih.bmiHeader.biWidth = width;
    vih.bmiHeader.biHeight = height;
    vih.bmiHeader.biBitCount = bits;
    vih.bmiHeader.biCompression = compression;
    // A negative height means a top-down bitmap, so its sign is dropped first: 640 * 480 * 16 / 8
    // = 614400 bytes. Multiplying before dividing keeps 12-bit formats exact.
    vih.bmiHeader.biSizeImage = static_cast<DWORD>(width * (height < 0 ? -height : height) * bits / 8);
    return vih;
}

// Leaves biSizeImage at 0, because the text for this header shows the aspect ratio and no byte
// count. The frame time differs from the one in VideoInfo, so the two headers can be told apart in
// the output.
VIDEOINFOHEADER2 VideoInfo2(LONG width, LONG height, WORD bits, DWORD compression) {
    VIDEOINFOHEADER2 vih;
    memset(&vih, 0, sizeof vih);
    vih.AvgTimePerFrame = 400000;
    vih.dwPictAspectRatioX = 16;
    vih.dwPictAspectRatioY = 9;
    vih.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    vih.bmiHeader.biWidth = width;
    vih.bmiHeader.biHeight = height;
    vih.bmiHeader.biBitCount = bits;
    vih.bmiHeader.biCompression = compression;
    return vih;
}

TEST(DumpMediaType, NullAndEmpty) {
    EXPECT_STREQ("NULL", DumpMediaType(nullptr));
    AM_MEDIA_TYPE empty = MediaType(GUID_NULL, GUID_NULL, GUID_NULL, nullptr, 0);
    // A media type that exists but holds only null GUIDs gives "(NULL)" in brackets; a missing one
    // gives "NULL".
    EXPECT_STREQ("(NULL)", DumpMediaType(&empty));
}

TEST(DumpMediaType, OtherFormatTypes) {
    AM_MEDIA_TYPE mt = MediaType(MEDIATYPE_Video, MEDIASUBTYPE_YUY2, FORMAT_None, nullptr, 0);
    EXPECT_STREQ("Type=MEDIATYPE_Video, Subtype=0x32595559 (YUY2), Format=FORMAT_None", DumpMediaType(&mt));
    AM_MEDIA_TYPE stream = MediaType(MEDIATYPE_Stream, MEDIASUBTYPE_UDPStream, GUID_NULL, nullptr, 0);
    EXPECT_STREQ("Type=MEDIATYPE_Stream, Subtype=MEDIASUBTYPE_UDPStream, Format=GUID_NULL",
                 DumpMediaType(&stream));
    // Three registry-form GUIDs at once: the longest text, still within the slot.
    AM_MEDIA_TYPE unknown = MediaType(MEDIASUBTYPE_RGB24, MEDIASUBTYPE_RGB32, MEDIASUBTYPE_RGB565, nullptr, 0);
    const char* text = DumpMediaType(&unknown);
    // Each registry form takes 38 characters, so the text has 3 * 38 = 114 plus 24 for the labels,
    // 138 in all.
    EXPECT_LT(strlen(text), 200u);
    EXPECT_STREQ("Type={E436EB7D-524F-11CE-9F53-0020AF0BA770}, Subtype={E436EB7E-524F-11CE-9F53-0020AF0BA770}, "
                 "Format={E436EB7B-524F-11CE-9F53-0020AF0BA770}",
                 text);
}

TEST(DumpMediaType, VideoInfo) {
    VIDEOINFOHEADER vih = VideoInfo(640, 480, 16, MAKEFOURCC('Y', 'U', 'Y', '2'));
    // The media type only points to the header, so the changes made to it below show up in the
    // next dump without building the type again.
    AM_MEDIA_TYPE mt = MediaType(MEDIATYPE_Video, MEDIASUBTYPE_YUY2, FORMAT_VideoInfo, &vih, sizeof vih);
    EXPECT_STREQ("Vid YUY2 640 x 480 x 16 333333 (614400 bytes)", DumpMediaType(&mt));

    // A target equal to the bitmap, with a bottom-up or top-down height: nothing appended.
    SetRect(&vih.rcTarget, 0, 0, 640, 480);
    EXPECT_STREQ("Vid YUY2 640 x 480 x 16 333333 (614400 bytes)", DumpMediaType(&mt));
    vih.bmiHeader.biHeight = -480;
    EXPECT_STREQ("Vid YUY2 640 x -480 x 16 333333 (614400 bytes)", DumpMediaType(&mt));

    // A target that differs: appended with commas.
    vih.bmiHeader.biHeight = 480;
    SetRect(&vih.rcTarget, 0, 0, 320, 240);
    EXPECT_STREQ("Vid YUY2 640 x 480 x 16 333333 (614400 bytes) rcTarget=(0,0,320,240)", DumpMediaType(&mt));
    SetRect(&vih.rcTarget, 10, 20, 650, 20);  // width equal, height empty
    EXPECT_STREQ("Vid YUY2 640 x 480 x 16 333333 (614400 bytes)", DumpMediaType(&mt));
    // An empty side counts as not set and causes no output by itself, but the other side is still
    // compared: here 520 - 20 = 500 differs from 480, so the rectangle is shown.
    SetRect(&vih.rcTarget, 10, 20, 10, 520);  // width empty, height differs
    EXPECT_STREQ("Vid YUY2 640 x 480 x 16 333333 (614400 bytes) rcTarget=(10,20,10,520)", DumpMediaType(&mt));

    VIDEOINFOHEADER rgb = VideoInfo(320, 240, 24, BI_RGB);
    AM_MEDIA_TYPE rgbType = MediaType(MEDIATYPE_Video, MEDIASUBTYPE_RGB24, FORMAT_VideoInfo, &rgb, sizeof rgb);
    // The double space after RGB comes from the padded four-character name.
    EXPECT_STREQ("Vid RGB  320 x 240 x 24 333333 (230400 bytes)", DumpMediaType(&rgbType));
}

TEST(DumpMediaType, GreyVideoInfoCarriesLowAndHighBit) {
    struct {
        VIDEOINFOHEADER vih;
        INT32 lowBit;
        INT32 highBit;
    } grey;
    grey.vih = VideoInfo(64, 32, 16, MAKEFOURCC('Q', 'G', 'R', 'Y'));
    grey.lowBit = 2;
    grey.highBit = 11;
    // The header takes 88 bytes and the two values 4 each. If padding ever separated them, the
    // values would no longer follow the header directly.
    static_assert(sizeof grey == 96, "bitmap header followed by two 32-bit values");
    testsupport::GuardedBuffer block(sizeof grey);
    memcpy(block.data(), &grey, sizeof grey);
    AM_MEDIA_TYPE mt = MediaType(MEDIATYPE_Video, FourccGuid(MAKEFOURCC('Q', 'G', 'R', 'Y')), FORMAT_VideoInfo,
                                 block.data(), sizeof grey);
    // The size is 64 * 32 * 16 / 8 = 4096, and the two extra values come last.
    EXPECT_STREQ("Vid QGRY 64 x 32 x 16 333333 (4096 bytes) lowBit=2, highBit=11", DumpMediaType(&mt));

    // Only the bitmap header present (88 bytes, at the end of the accessible
    // memory): the two values are not read and not shown.
    for (size_t length : {sizeof(VIDEOINFOHEADER), sizeof(VIDEOINFOHEADER) + 4}) {
        // The lengths are 88 and 92. With 92 bytes the first value is present in full and the
        // second is not, and then neither may be shown.
        testsupport::GuardedBuffer shortBlock(length);
        memcpy(shortBlock.data(), &grey, length);
        // The subtype is GUID_NULL here and the text still says QGRY, so that name comes from the
        // header's compression field.
        AM_MEDIA_TYPE shortType = MediaType(MEDIATYPE_Video, GUID_NULL, FORMAT_VideoInfo, shortBlock.data(),
                                            static_cast<ULONG>(length));
        EXPECT_STREQ("Vid QGRY 64 x 32 x 16 333333 (4096 bytes)", DumpMediaType(&shortType)) << length;
    }
}

TEST(DumpMediaType, VideoInfo2) {
    VIDEOINFOHEADER2 vih = VideoInfo2(1920, 1080, 24, MAKEFOURCC('H', '2', '6', '4'));
    AM_MEDIA_TYPE mt = MediaType(MEDIATYPE_Video, FourccGuid(MAKEFOURCC('H', '2', '6', '4')), FORMAT_VideoInfo2, &vih, sizeof vih);
    EXPECT_STREQ("Vid H264 1920 x 1080 x 24 400000 (16:9)", DumpMediaType(&mt));
    SetRect(&vih.rcTarget, 0, 0, 1920, 1080);
    EXPECT_STREQ("Vid H264 1920 x 1080 x 24 400000 (16:9)", DumpMediaType(&mt));
    SetRect(&vih.rcTarget, 0, 0, 1280, 720);
    // This header's rectangle is written with a space between its corners, while the VideoInfo
    // text uses commas throughout.
    EXPECT_STREQ("Vid H264 1920 x 1080 x 24 400000 (16:9) rcTarget=(0,0 1280,720)", DumpMediaType(&mt));
    vih.bmiHeader.biCompression = BI_BITFIELDS;
    // An all-zero rectangle means that no target is set, so nothing is appended.
    SetRect(&vih.rcTarget, 0, 0, 0, 0);
    EXPECT_STREQ("Vid BITF 1920 x 1080 x 24 400000 (16:9)", DumpMediaType(&mt));
}

TEST(DumpMediaType, Mpeg2Video) {
    MPEG2VIDEOINFO info;
    memset(&info, 0, sizeof info);
    info.hdr = VideoInfo2(1280, 720, 0, MAKEFOURCC('a', 'v', 'c', '1'));
    info.hdr.dwPictAspectRatioX = 4;
    info.hdr.dwPictAspectRatioY = 3;
    // The truncation test below uses 135 as one byte short of this structure, so its size must not
    // change unnoticed.
    ASSERT_EQ(136u, sizeof info);
    AM_MEDIA_TYPE mt = MediaType(MEDIATYPE_Video, FourccGuid(MAKEFOURCC('a', 'v', 'c', '1')), FORMAT_MPEG2Video,
                                 &info, sizeof info);
    EXPECT_STREQ("MPEG2Vid avc1 1280 x 720 x 0 400000 (4:3)", DumpMediaType(&mt));
    // One differing side is enough: the height still matches at 720, and the width is 640 instead
    // of 1280.
    SetRect(&info.hdr.rcTarget, 0, 0, 640, 720);
    EXPECT_STREQ("MPEG2Vid avc1 1280 x 720 x 0 400000 (4:3) rcTarget=(0,0 640,720)", DumpMediaType(&mt));
}

TEST(DumpMediaType, WaveFormat) {
    WAVEFORMATEX wave;
    memset(&wave, 0, sizeof wave);
    wave.wFormatTag = WAVE_FORMAT_PCM;
    wave.nChannels = 2;
    wave.nSamplesPerSec = 48000;
    // The values agree with each other: 2 channels * 16 bits / 8 = 4 bytes per block, and 48000 *
    // 4 = 192000 bytes per second.
    wave.nAvgBytesPerSec = 192000;
    wave.nBlockAlign = 4;
    wave.wBitsPerSample = 16;
    wave.cbSize = 0;
    AM_MEDIA_TYPE mt = MediaType(MEDIATYPE_Audio, FourccGuid(1), FORMAT_WaveFormatEx, &wave, sizeof wave);
    EXPECT_STREQ("Aud tag=1, chan=2, 48000Hz, 16 bits, 192000 bytes/s, cbSize=0", DumpMediaType(&mt));

    // A 16-byte PCMWAVEFORMAT at the end of the accessible memory: no cbSize.
    testsupport::GuardedBuffer block(16);
    // Copies everything before cbSize, which starts at byte 16. A block of 16 bytes is complete
    // without it; only the cbSize part of the text is left out.
    memcpy(block.data(), &wave, 16);
    AM_MEDIA_TYPE pcm = MediaType(MEDIATYPE_Audio, FourccGuid(1), FORMAT_WaveFormatEx, block.data(), 16);
    EXPECT_STREQ("Aud tag=1, chan=2, 48000Hz, 16 bits, 192000 bytes/s", DumpMediaType(&pcm));
}

// Each truncated block ends where a no-access page begins: any read past
// cbFormat faults the test program.
TEST(DumpMediaType, TruncatedFormatBlocksAreNotReadPastTheirLength) {
    // The longest length for each format is one byte short of its structure: 87 of 88, 111 of 112,
    // 135 of 136 and 15 of 16. An MPEG2 block of 111 bytes does not even hold its inner header.
    struct Case {
        const GUID* format;
        ULONG length;
        const char* label;
    } cases[] = {
        {&FORMAT_VideoInfo, 0, "Vid"},
        {&FORMAT_VideoInfo, 87, "Vid"},
        {&FORMAT_VideoInfo2, 0, "Vid"},
        {&FORMAT_VideoInfo2, 87, "Vid"},
        {&FORMAT_VideoInfo2, 111, "Vid"},
        {&FORMAT_MPEG2Video, 0, "MPEG2Vid"},
        {&FORMAT_MPEG2Video, 111, "MPEG2Vid"},
        {&FORMAT_MPEG2Video, 135, "MPEG2Vid"},
        {&FORMAT_WaveFormatEx, 0, "Aud"},
        {&FORMAT_WaveFormatEx, 15, "Aud"},
    };
    for (const Case& c : cases) {
        testsupport::GuardedBuffer block(c.length);
        // The bytes are readable but not zero, so a function that used the incomplete header would
        // show odd numbers instead of the expected text.
        memset(block.data(), 0x41, c.length);
        AM_MEDIA_TYPE mt = MediaType(MEDIATYPE_Video, MEDIASUBTYPE_YUY2, *c.format, block.data(), c.length);
        char expected[100];
        // The address is printed with eight digits, so a 64-bit build keeps only its lower half;
        // the cast cuts the expected value in the same way.
        snprintf(expected, sizeof expected, "%s cbFormat = %d pbFormat=0x%08X", c.label, static_cast<int>(c.length),
                 static_cast<unsigned>(reinterpret_cast<UINT_PTR>(block.data())));
        EXPECT_STREQ(expected, DumpMediaType(&mt)) << GetFormatTypeName(*c.format) << " " << c.length;
    }
    // An absent block with a length claimed.
    AM_MEDIA_TYPE absent = MediaType(MEDIATYPE_Video, MEDIASUBTYPE_YUY2, FORMAT_VideoInfo, nullptr, 88);
    EXPECT_STREQ("Vid cbFormat = 88 pbFormat=0x00000000", DumpMediaType(&absent));
}

TEST(DumpMediaType, FullBlocksAtTheEndOfAccessibleMemory) {
    {
        VIDEOINFOHEADER vih = VideoInfo(16, 16, 12, MAKEFOURCC('I', '4', '2', '0'));
        // The counterpart to the truncated blocks: the last byte of the structure is the last
        // readable one, so the full length must be accepted and nothing beyond it touched.
        testsupport::GuardedBuffer block(sizeof vih);
        memcpy(block.data(), &vih, sizeof vih);
        AM_MEDIA_TYPE mt = MediaType(MEDIATYPE_Video, GUID_NULL, FORMAT_VideoInfo, block.data(), sizeof vih);
        // 16 * 16 * 12 / 8 = 384 bytes.
        EXPECT_STREQ("Vid I420 16 x 16 x 12 333333 (384 bytes)", DumpMediaType(&mt));
    }
    {
        VIDEOINFOHEADER2 vih = VideoInfo2(16, 16, 12, MAKEFOURCC('N', 'V', '1', '2'));
        testsupport::GuardedBuffer block(sizeof vih);
        memcpy(block.data(), &vih, sizeof vih);
        AM_MEDIA_TYPE mt = MediaType(MEDIATYPE_Video, GUID_NULL, FORMAT_VideoInfo2, block.data(), sizeof vih);
        EXPECT_STREQ("Vid NV12 16 x 16 x 12 400000 (16:9)", DumpMediaType(&mt));
    }
    {
        MPEG2VIDEOINFO info;
        memset(&info, 0, sizeof info);
        info.hdr = VideoInfo2(16, 16, 0, MAKEFOURCC('H', '2', '6', '4'));
        testsupport::GuardedBuffer block(sizeof info);
        memcpy(block.data(), &info, sizeof info);
        AM_MEDIA_TYPE mt = MediaType(MEDIATYPE_Video, GUID_NULL, FORMAT_MPEG2Video, block.data(), sizeof info);
        EXPECT_STREQ("MPEG2Vid H264 16 x 16 x 0 400000 (16:9)", DumpMediaType(&mt));
    }
}

// ---------------------------------------------------------------------------
// Filters and pins, through small COM test doubles

template <typename Interface>
class RefCounted : public Interface {
public:
    STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&refs_)); }
    // Returns the new count but never deletes, so the test can still read refs() after the code
    // under test has released its references.
    STDMETHODIMP_(ULONG) Release() override { return static_cast<ULONG>(InterlockedDecrement(&refs_)); }
    LONG refs() const { return refs_; }

protected:
    LONG refs_ = 1;  // owned by the test, never deleted through Release
};

// Serves only as the graph that a FakeFilter hands out, so that a test can see whether its
// reference is given back. The graph operations themselves are refused.
class FakeGraph : public RefCounted<IFilterGraph> {
public:
    STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IFilterGraph)) {
            *out = static_cast<IFilterGraph*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP AddFilter(IBaseFilter*, LPCWSTR) override { return E_NOTIMPL; }
    STDMETHODIMP RemoveFilter(IBaseFilter*) override { return E_NOTIMPL; }
    STDMETHODIMP EnumFilters(IEnumFilters**) override { return E_NOTIMPL; }
    STDMETHODIMP FindFilterByName(LPCWSTR, IBaseFilter**) override { return E_NOTIMPL; }
    STDMETHODIMP ConnectDirect(IPin*, IPin*, const AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
    STDMETHODIMP Reconnect(IPin*) override { return E_NOTIMPL; }
    STDMETHODIMP Disconnect(IPin*) override { return E_NOTIMPL; }
    STDMETHODIMP SetDefaultSyncSource() override { return E_NOTIMPL; }
};

// Reports a fixed class id and name. The two public result fields make GetClassID and
// QueryFilterInfo fail separately, so a test can reach each combination of failures with one
// object.
class FakeFilter : public RefCounted<IBaseFilter> {
public:
    FakeFilter(const CLSID& clsid, const wchar_t* name) : clsid_(clsid), name_(name) {}
    HRESULT classIdResult = S_OK;
    HRESULT filterInfoResult = S_OK;
    FakeGraph* graph = nullptr;

    STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
        // The four interfaces form a single line of inheritance ending in IBaseFilter, so the same
        // pointer is valid for each id.
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IPersist) ||
            IsEqualIID(iid, IID_IMediaFilter) || IsEqualIID(iid, IID_IBaseFilter)) {
            *out = static_cast<IBaseFilter*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP GetClassID(CLSID* clsid) override {
        // Leaves the output untouched on failure, so the caller has nothing usable to read there.
        if (FAILED(classIdResult)) return classIdResult;
        *clsid = clsid_;
        return S_OK;
    }
    STDMETHODIMP Stop() override { return E_NOTIMPL; }
    STDMETHODIMP Pause() override { return E_NOTIMPL; }
    STDMETHODIMP Run(REFERENCE_TIME) override { return E_NOTIMPL; }
    STDMETHODIMP GetState(DWORD, FILTER_STATE*) override { return E_NOTIMPL; }
    STDMETHODIMP SetSyncSource(IReferenceClock*) override { return E_NOTIMPL; }
    STDMETHODIMP GetSyncSource(IReferenceClock**) override { return E_NOTIMPL; }
    STDMETHODIMP EnumPins(IEnumPins**) override { return E_NOTIMPL; }
    STDMETHODIMP FindPin(LPCWSTR, IPin**) override { return E_NOTIMPL; }
    STDMETHODIMP QueryFilterInfo(FILTER_INFO* info) override {
        if (FAILED(filterInfoResult)) return filterInfoResult;
        // Copies at most MAX_FILTER_NAME - 1 characters and adds the terminator, so a longer name
        // is cut.
        lstrcpynW(info->achName, name_, MAX_FILTER_NAME);
        info->pGraph = graph;
        // By COM convention the caller of QueryFilterInfo must release the graph. Without this
        // AddRef, that release would take away the test's own reference.
        if (graph) graph->AddRef();
        return S_OK;
    }
    STDMETHODIMP JoinFilterGraph(IFilterGraph*, LPCWSTR) override { return E_NOTIMPL; }
    STDMETHODIMP QueryVendorInfo(LPWSTR*) override { return E_NOTIMPL; }

private:
    CLSID clsid_;
    // Borrowed: the string must live as long as the filter.
    const wchar_t* name_;
};

// Reports its filter and name through QueryPinInfo, or the failure set in pinInfoResult. The
// filter may be null, which stands for a pin without an owner.
class FakePin : public RefCounted<IPin> {
public:
    FakePin(FakeFilter* filter, const wchar_t* name) : filter_(filter), name_(name) {}
    HRESULT pinInfoResult = S_OK;

    STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IPin)) {
            *out = static_cast<IPin*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP Connect(IPin*, const AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
    STDMETHODIMP ReceiveConnection(IPin*, const AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
    STDMETHODIMP Disconnect() override { return E_NOTIMPL; }
    STDMETHODIMP ConnectedTo(IPin**) override { return E_NOTIMPL; }
    STDMETHODIMP ConnectionMediaType(AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
    STDMETHODIMP QueryPinInfo(PIN_INFO* info) override {
        if (FAILED(pinInfoResult)) return pinInfoResult;
        lstrcpynW(info->achName, name_, MAX_PIN_NAME);
        info->dir = PINDIR_OUTPUT;
        info->pFilter = filter_;
        // The caller receives a reference and has to release it; the pin test checks this through
        // the filter's count.
        if (filter_) filter_->AddRef();
        return S_OK;
    }
    STDMETHODIMP QueryDirection(PIN_DIRECTION*) override { return E_NOTIMPL; }
    STDMETHODIMP QueryId(LPWSTR*) override { return E_NOTIMPL; }
    STDMETHODIMP QueryAccept(const AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
    STDMETHODIMP EnumMediaTypes(IEnumMediaTypes**) override { return E_NOTIMPL; }
    STDMETHODIMP QueryInternalConnections(IPin**, ULONG*) override { return E_NOTIMPL; }
    STDMETHODIMP EndOfStream() override { return E_NOTIMPL; }
    STDMETHODIMP BeginFlush() override { return E_NOTIMPL; }
    STDMETHODIMP EndFlush() override { return E_NOTIMPL; }
    STDMETHODIMP NewSegment(REFERENCE_TIME, REFERENCE_TIME, double) override { return E_NOTIMPL; }

private:
    FakeFilter* filter_;
    const wchar_t* name_;
};

// Wine's quartz registers the Null Renderer with the default value "Null Renderer".
const CLSID kNullRenderer = {0xc1f400a4, 0x3f08, 0x11d3, {0x9f, 0x0b, 0x00, 0x60, 0x08, 0x03, 0x9e, 0x37}};
// A class id registered nowhere.
const CLSID kUnregistered = {0x5e0b1e2a, 0x41c4, 0x4f0e, {0x9a, 0x61, 0x2c, 0x8e, 0x7d, 0x10, 0x33, 0x01}};

TEST(FilterAndPinTexts, FilterWithRegistryName) {
    FakeFilter filter(kNullRenderer, L"My Renderer");
    FakeGraph graph;
    filter.graph = &graph;
    // Name is what the filter itself reports; Name2 is the default value registered for its class
    // id.
    EXPECT_STREQ("Filter=(Name=My Renderer, CLSID={C1F400A4-3F08-11D3-9F0B-006008039E37}, Name2=Null Renderer)",
                 GetFilterInfoText(&filter));
    EXPECT_EQ(1, graph.refs());  // the graph reference from QueryFilterInfo was released
    EXPECT_EQ(1, filter.refs());
}

TEST(FilterAndPinTexts, FilterWithoutRegistryName) {
    FakeFilter filter(kUnregistered, L"Encoder");
    // With no registry entry the Name2 part is left out altogether, not shown empty.
    EXPECT_STREQ("Filter=(Name=Encoder, CLSID={5E0B1E2A-41C4-4F0E-9A61-2C8E7D103301})", GetFilterInfoText(&filter));
}

TEST(FilterAndPinTexts, FilterFailures) {
    ScopedTraceFlags flags(TRACE_ON | TRACE_DIGIT_GROUPS);
    FakeFilter filter(kUnregistered, L"Encoder");
    filter.classIdResult = E_NOTIMPL;
    EXPECT_STREQ("Filter=(Name=Encoder, CLSID=Unknown CLSID)", GetFilterInfoText(&filter));
    filter.filterInfoResult = E_FAIL;
    // Both queries fail here. The failure of QueryFilterInfo decides the form of the text, and the
    // class id is still reported as far as it is known.
    EXPECT_STREQ("Error E_FAIL calling QueryFilterInfo. FilterCLSID=Unknown CLSID", GetFilterInfoText(&filter));
    filter.classIdResult = S_OK;
    EXPECT_STREQ("Error E_FAIL calling QueryFilterInfo. FilterCLSID={5E0B1E2A-41C4-4F0E-9A61-2C8E7D103301}",
                 GetFilterInfoText(&filter));
    TraceFlags = TRACE_DIGIT_GROUPS;  // restored by the guard
    // With tracing off the error text is empty, which leaves two spaces after "Error".
    EXPECT_STREQ("Error  calling QueryFilterInfo. FilterCLSID={5E0B1E2A-41C4-4F0E-9A61-2C8E7D103301}",
                 GetFilterInfoText(&filter));
}

TEST(FilterAndPinTexts, Pins) {
    EXPECT_STREQ("(NULL)", GetPinInfoText(nullptr));

    FakeFilter filter(kNullRenderer, L"Renderer");
    FakePin pin(&filter, L"XForm Out");
    // The pin's text starts with the complete text of its filter, registry name included.
    EXPECT_STREQ("Filter=(Name=Renderer, CLSID={C1F400A4-3F08-11D3-9F0B-006008039E37}, Name2=Null Renderer) "
                 "PinName=XForm Out",
                 GetPinInfoText(&pin));
    EXPECT_EQ(1, filter.refs());  // the filter reference from QueryPinInfo was released

    FakePin orphan(nullptr, L"In");
    // Without a filter the text uses a form of its own, with spaces around the equals sign.
    EXPECT_STREQ("Filter = NULL, PinName=In", GetPinInfoText(&orphan));

    ScopedTraceFlags flags(TRACE_ON | TRACE_DIGIT_GROUPS);
    orphan.pinInfoResult = E_UNEXPECTED;
    EXPECT_STREQ("Error E_UNEXPECTED calling QueryPinInfo", GetPinInfoText(&orphan));
}

TEST(FilterAndPinTexts, LongNamesStayWithinTheSlot) {
    // The longest name that fits, since the constant counts the terminator: 127 characters.
    std::wstring longName(MAX_FILTER_NAME - 1, L'N');
    FakeFilter filter(kNullRenderer, longName.c_str());
    std::wstring longPin(MAX_PIN_NAME - 1, L'P');
    FakePin pin(&filter, longPin.c_str());
    const char* filterText = GetFilterInfoText(&filter);
    EXPECT_LT(strlen(filterText), 500u);
    EXPECT_EQ("Filter=(Name=NNN", StartOf(filterText, 16));
    const char* pinText = GetPinInfoText(&pin);
    // The pin text carries both long names. Written out in full it has 208 characters for the
    // filter and 9 + 127 for the pin, 344 in all.
    EXPECT_LT(strlen(pinText), 500u);
    EXPECT_EQ("Filter=(Name=NNN", StartOf(pinText, 16));
}

// ---------------------------------------------------------------------------
// GetClsidRegistryName

class ClsidRegistryName : public ::testing::Test {
protected:
    // ctest runs every case as its own process, in parallel: each case writes
    // a class id of its own.
    void SetUp() override {
        // The name of the running test picks the last digit of the class id: 1, 2, or 3 for the
        // rest, which is now RingOfFour alone. Another test that writes a value needs a branch of
        // its own, or it would share a key with RingOfFour when both run in parallel.
        const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        wchar_t last = name == "RegisteredAndAbsent" ? L'1'
                       : name == "FullSlotValueWithoutNulIsTerminated" ? L'2'
                                                                      : L'3';
        clsidText_ = L"{9D6B2E61-4B0A-4C3D-8E2F-7A1B5C9D0E3";
        clsidText_ += last;
        clsidText_ += L"}";
        key_ = L"CLSID\\" + clsidText_;
        // Taken only after the last append, because appending may move the string's storage.
        kClsidText = clsidText_.c_str();
    }
    // Runs after a failed assertion too, so no key stays behind. A test that stopped before
    // creating its key makes this call fail, and that result is ignored.
    void TearDown() override { RegDeleteKeyW(HKEY_CLASSES_ROOT, key_.c_str()); }
    // Writes the key's default value as exactly the given characters (no NUL
    // unless they include one).
    bool SetDefault(const std::wstring& chars) {
        HKEY key = nullptr;
        if (RegCreateKeyExW(HKEY_CLASSES_ROOT, key_.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key,
                            nullptr) != ERROR_SUCCESS)
            return false;
        // The size is in bytes and covers exactly the characters passed, so a terminator is stored
        // only if the caller put one into the string.
        LONG r = RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(chars.data()),
                                static_cast<DWORD>(chars.size() * sizeof(wchar_t)));
        // Closes the key before the result is looked at, so a failed write does not leak the
        // handle.
        RegCloseKey(key);
        return r == ERROR_SUCCESS;
    }
    std::wstring clsidText_;
    std::wstring key_;
    const wchar_t* kClsidText = nullptr;
};

TEST_F(ClsidRegistryName, RegisteredAndAbsent) {
    EXPECT_STREQ(L"Null Renderer", GetClsidRegistryName(L"{C1F400A4-3F08-11D3-9F0B-006008039E37}"));
    EXPECT_EQ(nullptr, GetClsidRegistryName(L"{5E0B1E2A-41C4-4F0E-9A61-2C8E7D103301}"));
    EXPECT_EQ(nullptr, GetClsidRegistryName(nullptr));
    // Adding the character by itself makes it part of the string's length: 10 + 1 characters, 22
    // bytes. Inside the literal it would end the text instead of being counted.
    ASSERT_TRUE(SetDefault(std::wstring(L"Short Name") + L'\0'));
    EXPECT_STREQ(L"Short Name", GetClsidRegistryName(kClsidText));
}

TEST_F(ClsidRegistryName, FullSlotValueWithoutNulIsTerminated) {
    // 260 characters, 520 bytes, no terminating NUL: fills the slot exactly.
    // Fill the ring first so that the slot holds no earlier terminator.
    ASSERT_TRUE(SetDefault(std::wstring(259, L'B') + L'\0'));
    // Four calls go once round the ring and leave 259 characters and a terminator in each slot.
    for (int i = 0; i < 4; ++i) ASSERT_NE(nullptr, GetClsidRegistryName(kClsidText));
    // Character 260 falls on the place of the old terminator, so nothing left in the slot can end
    // the text by accident.
    ASSERT_TRUE(SetDefault(std::wstring(260, L'A')));
    // Wine answers ERROR_MORE_DATA (it wants room for a NUL): no name. Windows
    // may hand back all 520 bytes unterminated: the text must still end in the slot.
    const wchar_t* name = GetClsidRegistryName(kClsidText);
    if (name != nullptr) {
        // The search stops after 260 characters, so even a text without an end is not read beyond
        // its slot; the next line then reports it.
        size_t length = wcsnlen(name, 260);
        EXPECT_LT(length, 260u);
        // The expected string takes the length just found: a shortened text is accepted as long as
        // it consists of the stored characters.
        EXPECT_EQ(std::wstring(length, L'A'), std::wstring(name));
    }
    // A value longer than the slot is not returned.
    ASSERT_TRUE(SetDefault(std::wstring(300, L'C') + L'\0'));
    // 301 characters with the terminator do not fit into 260, and the answer is null, not the
    // first part of the value.
    EXPECT_EQ(nullptr, GetClsidRegistryName(kClsidText));
}

TEST_F(ClsidRegistryName, RingOfFour) {
    ASSERT_TRUE(SetDefault(std::wstring(L"Ring") + L'\0'));
    const wchar_t* names[5];
    // The fifth call reuses the first slot, so a caller may hold at most four names at a time.
    for (auto& n : names) n = GetClsidRegistryName(kClsidText);
    for (int i = 0; i < 4; ++i)
        for (int j = i + 1; j < 4; ++j) EXPECT_NE(names[i], names[j]);
    EXPECT_EQ(names[0], names[4]);
}

}  // namespace
