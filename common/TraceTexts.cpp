// Trace texts: short 8-bit texts of codes, times, numbers, GUIDs,
// media types, pins and filters. Every text is static or one slot of a small
// static ring that the function reuses in turn (the index advances before the
// text is written). Nothing allocates and nothing fails; the rings are
// unguarded process globals, which trace output tolerates.

#include "TraceTexts.h"

#include <cinttypes>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include <uuids.h>
#include <amvideo.h>
#include <dvdmedia.h>
#include <mmreg.h>
#include <vfwmsgs.h>

#include "TraceCodeTables.h"
#include "TraceFlags.h"

// {23565F9C-9103-420A-A29C-683EB5B511E0}
const GUID MEDIASUBTYPE_UDPStream = {
    0x23565f9c, 0x9103, 0x420a, {0xa2, 0x9c, 0x68, 0x3e, 0xb5, 0xb5, 0x11, 0xe0}};
// {3980003F-CB3F-4F22-9A15-B0EB6E09B093}
const GUID MEDIATYPE_QVRT = {
    0x3980003f, 0xcb3f, 0x4f22, {0x9a, 0x15, 0xb0, 0xeb, 0x6e, 0x09, 0xb0, 0x93}};

namespace {

// Media types that mingw-w64's uuids.h and libstrmiids do not provide; the
// values are those of the Windows SDK.
const GUID kMediaTypeDTVCCData = {
    0xfb77e152, 0x53b2, 0x499c, {0xb7, 0x9b, 0xea, 0xce, 0xe4, 0xb7, 0xe0, 0x3c}};
const GUID kMediaTypeMSTVCaption = {
    0xb88b8a89, 0xb049, 0x4c80, {0xad, 0xcf, 0x58, 0x98, 0x98, 0x5e, 0x22, 0xc1}};

// MAKEFOURCC puts the first character in the lowest byte, so on this little-endian platform the
// value compares directly with biCompression.
const DWORD kFourccQGRY = MAKEFOURCC('Q', 'G', 'R', 'Y');

// Bytes 4 to 15 of every FOURCC subtype GUID (XXXXXXXX-0000-0010-8000-00AA00389B71).
const BYTE kFourccGuidTail[12] = {0x00, 0x00, 0x10, 0x00, 0x80, 0x00,
                                  0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

// Bounded formatting: never writes past size bytes, always terminates.
void FormatInto(char* buffer, size_t size, const char* format, ...)
    __attribute__((format(gnu_printf, 3, 4)));
// size must be the real size of the buffer and at least 1, since the last byte is written even
// after a short text. A text that is too long is cut; a formatting error leaves an empty text, not
// a partial one.
void FormatInto(char* buffer, size_t size, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int written = vsnprintf(buffer, size, format, args);
    va_end(args);
    if (written < 0) buffer[0] = '\0';
    buffer[size - 1] = '\0';
}

// Appends to the text already in buffer, within size bytes.
void AppendInto(char* buffer, size_t size, const char* format, ...)
    __attribute__((format(gnu_printf, 3, 4)));
// Finds the end of the present text with a bounded search, then formats into what remains. A full
// buffer is left as it is, and a formatting error restores the old end, so text already there is
// never lost.
void AppendInto(char* buffer, size_t size, const char* format, ...) {
    size_t used = strnlen(buffer, size - 1);
    if (used >= size - 1) return;
    va_list args;
    va_start(args, format);
    int written = vsnprintf(buffer + used, size - used, format, args);
    va_end(args);
    if (written < 0) buffer[used] = '\0';
    buffer[size - 1] = '\0';
}

// The next slot of a ring of Count buffers; the index advances first.
template <int Count, typename Slot>
Slot& NextSlot(Slot (&ring)[Count], int& index) {
    // A returned text stays intact until Count more texts have been taken from the same ring. With
    // Count 4, index 3 wraps to 0, and the fifth text overwrites the first. One trace call can
    // therefore use up to Count texts of one function as arguments.
    index = (index + 1) % Count;
    return ring[index];
}

// Compares plain ASCII ranges, so the answer does not depend on the locale and bytes from 0x80 up
// are refused.
bool IsAlphanumeric(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Keeps the low 32 bits of the address, to match the %08X it is printed with.
unsigned AddressValue(const void* p) { return static_cast<unsigned>(reinterpret_cast<UINT_PTR>(p)); }

// The compression text of the VIDEOINFOHEADER2 and MPEG-2 video forms: the
// four names, else the value's four bytes as characters.
void VideoInfo2CompressionText(DWORD compression, char (&text)[5]) {
    // Each named text is copied with its NUL, which is why five bytes are moved.
    switch (compression) {
    case BI_RGB: memcpy(text, "RGB ", 5); return;
    case BI_BITFIELDS: memcpy(text, "BITF", 5); return;
    case BI_RLE4: memcpy(text, "RLE4", 5); return;
    case BI_RLE8: memcpy(text, "RLE8", 5); return;
    default:
        // The bytes are taken unchecked, unlike in GetCompressionName: a zero byte ends the text
        // early, and unprintable bytes go through as they are.
        memcpy(text, &compression, 4);
        text[4] = '\0';
        return;
    }
}

// Appends the target rectangle when it is not empty in a dimension and
// differs there from the bitmap's width or absolute height.
void AppendTargetIfDifferent(char* buffer, size_t size, const RECT& target,
                             const BITMAPINFOHEADER& bitmap, bool commaForm) {
    // The edges are widened before subtracting, because the difference of two extreme 32-bit
    // values would not fit in 32 bits.
    long long width = static_cast<long long>(target.right) - target.left;
    long long height = static_cast<long long>(target.bottom) - target.top;
    long long bitmapHeight = bitmap.biHeight;
    // A bitmap stored top-down has a negative height. Negating the widened value also works for
    // the smallest 32-bit number.
    if (bitmapHeight < 0) bitmapHeight = -bitmapHeight;
    // An empty dimension counts as "not set". For a 720 x -480 bitmap, a 720 x 480 target adds
    // nothing, an all-zero target adds nothing, and a 640 x 480 target is appended.
    bool widthDiffers = width != 0 && width != bitmap.biWidth;
    bool heightDiffers = height != 0 && height != bitmapHeight;
    if (!widthDiffers && !heightDiffers) return;
    if (commaForm)
        AppendInto(buffer, size, " rcTarget=(%d,%d,%d,%d)", static_cast<int>(target.left),
                   static_cast<int>(target.top), static_cast<int>(target.right),
                   static_cast<int>(target.bottom));
    else
        AppendInto(buffer, size, " rcTarget=(%d,%d %d,%d)", static_cast<int>(target.left),
                   static_cast<int>(target.top), static_cast<int>(target.right),
                   static_cast<int>(target.bottom));
}

}  // namespace

// Binary search over a table that must be sorted by ascending unsigned code; failure HRESULTs
// (0x8.......) therefore come after the success codes. Returns null for a missing code and for a
// null or empty table. The result points into the table itself.
const CodeTextEntry* FindCodeTextEntry(DWORD code, const CodeTextEntry* table, int count) {
    if (table == nullptr || count <= 0) return nullptr;
    if (code == table[0].code) return &table[0];
    if (code == table[count - 1].code) return &table[count - 1];
    // Both ends have been compared by now, so a code that passes this test lies strictly between
    // them. The loop relies on that: table[lo].code < code < table[hi].code holds on every pass.
    if (code < table[0].code || code > table[count - 1].code) return nullptr;
    int lo = 0;
    int hi = count - 1;
    while (lo < hi) {
        int mid = (lo + hi) / 2;
        // lo and hi are neighbours here (lo 2, hi 3 gives mid 2), so no row is left between them.
        // Without this exit lo would be set to itself and the loop would not end.
        if (mid == lo) break;
        if (table[mid].code == code) return &table[mid];
        if (table[mid].code < code)
            lo = mid;
        else
            hi = mid;
    }
    return nullptr;
}

// A known error gives the table's own text. An unknown one is formatted into a single static
// buffer, not a ring, so the next unknown error overwrites it.
const char* GetWinsockErrorText(int error) {
    static char unknown[100];
    const CodeTextEntry* row =
        FindCodeTextEntry(static_cast<DWORD>(error), WinsockTextTable, WinsockTextTableCount);
    if (row != nullptr) return row->text;
    FormatInto(unknown, sizeof unknown, "Unknown Winsock error (%d=0x%08X)", error,
               static_cast<unsigned>(error));
    return unknown;
}

const char* GetErrorText(HRESULT hr) {
    static char hexText[30];
    DWORD code = static_cast<DWORD>(hr);
    // These are Win32 errors 10000 to 11999 wrapped as HRESULTs; the low 16 bits give the Winsock
    // number back. 0x80072746 becomes 0x2746, which is 10054. Codes in this range are not looked
    // up in the HRESULT table.
    if (code >= 0x80072710u && code <= 0x80072EDFu) return GetWinsockErrorText(code & 0xFFFF);
    const CodeTextEntry* row = FindCodeTextEntry(code, HResultTextTable, HResultTextTableCount);
    if (row != nullptr) return row->text;
    // One static buffer serves all unnamed codes, so two of them in the same trace call would show
    // the same text.
    FormatInto(hexText, sizeof hexText, "0x%08X", static_cast<unsigned>(code));
    return hexText;
}

// Saves the table search when tracing is off. Callers that build a text regardless, such as
// GetFilterInfoText, then get an empty string in place of the error.
const char* GetErrorTextIfTracing(HRESULT hr) {
    if (!(TraceFlags & TRACE_ON)) return "";
    return GetErrorText(hr);
}

// Gives "999ms" below one second and seconds with three decimals from there: 1000 gives "1.000s"
// and -1500 gives "-1.500s". With tracing off it returns an empty text and uses no slot.
const char* FormatDuration(LONGLONG milliseconds) {
    static char ring[8][30];
    static int index;
    if (!(TraceFlags & TRACE_ON)) return "";
    char* text = NextSlot(ring, index);
    // Besides reading better, the short form covers each value whose whole seconds are zero. The
    // seconds part below carries the sign, and a quotient of 0 could not show a minus.
    if (milliseconds >= -999 && milliseconds <= 999) {
        FormatInto(text, sizeof ring[0], "%dms", static_cast<int>(milliseconds));
    } else {
        // The negation is done in unsigned arithmetic, where even the smallest 64-bit value has a
        // defined result.
        unsigned long long magnitude = milliseconds < 0
                                           ? 0ull - static_cast<unsigned long long>(milliseconds)
                                           : static_cast<unsigned long long>(milliseconds);
        long long quotient = milliseconds / 1000;  // carries the sign
        int remainder = static_cast<int>(magnitude % 1000);
        FormatInto(text, sizeof ring[0], "%" PRId64 ".%03ds", static_cast<int64_t>(quotient),
                   remainder);
    }
    return text;
}

// Shows the start time only; the stop time is fetched because GetTime delivers both.
const char* FormatSampleTime(IMediaSample* sample) {
    if (sample == nullptr) return "NULL";
    REFERENCE_TIME start = 0;
    REFERENCE_TIME stop = 0;
    HRESULT hr = sample->GetTime(&start, &stop);
    // VFW_S_NO_STOP_TIME still comes with a valid start time, so it is accepted next to S_OK. A
    // plain SUCCEEDED test would not express which success codes are meant.
    if (hr != S_OK && hr != VFW_S_NO_STOP_TIME) return "NO TIME";
    if (start == 0x7FFFFFFFFFFFFFFFLL) return "MAX_INT64";
    if (start == -0x7FFFFFFFFFFFFFFFLL) return "MIN_INT64";
    // Reference time counts 100 ns units, 10000 to the millisecond: a start of 15000000 becomes
    // 1500 and reads "1.500s".
    return FormatDuration(static_cast<int>(start / 10000));
}

const char* FormatNumber(LONGLONG n) {
    static char ring[8][30];
    static int index;
    // Values near the ends of the range are mostly markers and not quantities, so they are named.
    // The tests run from the largest limit down, since a value above one limit is also above the
    // next. These constant texts use no slot.
    if (n == 0x7FFFFFFFFFFFFFFFLL) return "MAX_INT64";
    if (n >= 0x3FFFFFFFFFFFFFFFLL) return "MAX_INT64/2+";
    if (n >= 0x1FFFFFFFFFFFFFFFLL) return "MAX_INT64/4+";
    if (n == -0x7FFFFFFFFFFFFFFFLL) return "MIN_INT64";
    if (n <= -0x3FFFFFFFFFFFFFFFLL) return "MIN_INT64/2-";

    char* text = NextSlot(ring, index);
    const size_t size = sizeof ring[0];
    if (TraceFlags & TRACE_DIGIT_GROUPS) {
        // |n| fits: the minimum was named above.
        long long m = n < 0 ? -n : n;
        int q = static_cast<int>(m / 1000);  // signed 32-bit by design
        // Splits the number into groups of three from the right. For 1234567, q is 1234 and r is
        // 567; then k becomes 1 and q 234, giving "1 234 567". The sign is kept apart, so the
        // groups are formatted from non-negative parts.
        int r = static_cast<int>(m % 1000);
        int k = q / 1000;
        q = q % 1000;
        const char* sign = n < 0 ? "-" : "";
        if (k >= 1000)
            FormatInto(text, size, "%s%d %03d %03d %03d", sign, k / 1000, k % 1000, q, r);
        else if (k >= 1)
            FormatInto(text, size, "%s%d %03d %03d", sign, k, q, r);
        else if (q >= 1)
            FormatInto(text, size, "%s%d %03d", sign, q, r);
        else
            FormatInto(text, size, "%d", static_cast<int>(n));  // |n| < 1000 here
    } else {
        // Byte units cut and do not round: 10000 gives "9KB" and 1023999 gives "999KB", so
        // positive kilobytes have at most three digits. The negative side changes to megabytes
        // later, only below -1048576, which itself reads "-1024KB".
        if (n >= 10000 && n <= 1023999) {
            FormatInto(text, size, "%" PRId64 "KB", static_cast<int64_t>(n / 1024));
        } else if (n >= 1024000) {
            // The decimals come from whole kilobytes: 1536000 is 1500 KB, 1500 * 1000 / 1024 is
            // 1464, and the last three digits give "1.464MB". Dividing by 1024 before multiplying
            // by 1000 keeps the product within 64 bits for the largest values that get here.
            FormatInto(text, size, "%" PRId64 ".%03dMB", static_cast<int64_t>(n / 1048576),
                       static_cast<int>(((n / 1024) * 1000 / 1024) % 1000));
        } else if (n <= -10000 && n >= -1048576) {
            FormatInto(text, size, "-%" PRId64 "KB", static_cast<int64_t>(-n / 1024));
        } else if (n < -1048576) {
            long long m = -n;
            FormatInto(text, size, "-%" PRId64 ".%03dMB", static_cast<int64_t>(m / 1048576),
                       static_cast<int>(((m / 1024) * 1000 / 1024) % 1000));
        } else {
            FormatInto(text, size, "%d bytes", static_cast<int>(n));  // -9999 .. 9999
        }
    }
    return text;
}

const char* GetFilterStateName(FILTER_STATE state) {
    static char unknown[30];
    switch (state) {
    case State_Stopped: return "Stopped";
    case State_Paused: return "Paused";
    case State_Running: return "Running";
    default:
        // A value outside the enumeration is shown as a number, in one static buffer that the next
        // unknown state overwrites.
        FormatInto(unknown, sizeof unknown, "Unknown (%d)", static_cast<int>(state));
        return unknown;
    }
}

const char* GetGuidText(REFGUID guid) {
    // 39 characters hold the braced 38-character form and its NUL. DumpMediaType can need three
    // slots at once, when major type, subtype and format are all unnamed, so the ring must not
    // shrink below three.
    static char ring[4][39];
    static int index;
    if (IsEqualGUID(guid, GUID_NULL)) return "GUID_NULL";
    if (IsEqualGUID(guid, MEDIASUBTYPE_UDPStream)) return "MEDIASUBTYPE_UDPStream";
    char* text = NextSlot(ring, index);
    WCHAR wide[39];
    // Emptied first, so that a failed conversion does not leave the previous GUID of this slot to
    // be read as the current one.
    text[0] = '\0';
    if (StringFromGUID2(guid, wide, 39) > 0) {
        if (WideCharToMultiByte(CP_ACP, 0, wide, -1, text, sizeof ring[0], nullptr, nullptr) == 0)
            text[0] = '\0';
    }
    text[sizeof ring[0] - 1] = '\0';
    return text;
}

const char* GetMajorTypeName(REFGUID guid) {
    static const struct {
        const GUID* id;
        const char* name;
    } names[] = {
        {&MEDIATYPE_Video, "MEDIATYPE_Video"},
        {&MEDIATYPE_Audio, "MEDIATYPE_Audio"},
        {&MEDIATYPE_Text, "MEDIATYPE_Text"},
        {&MEDIATYPE_Midi, "MEDIATYPE_Midi"},
        {&MEDIATYPE_Stream, "MEDIATYPE_Stream"},
        {&MEDIATYPE_Interleaved, "MEDIATYPE_Interleaved"},
        {&MEDIATYPE_File, "MEDIATYPE_File"},
        {&MEDIATYPE_ScriptCommand, "MEDIATYPE_ScriptCommand"},
        {&MEDIATYPE_AUXLine21Data, "MEDIATYPE_AUXLine21Data"},
        {&kMediaTypeDTVCCData, "MEDIATYPE_DTVCCData"},
        {&kMediaTypeMSTVCaption, "MEDIATYPE_MSTVCaption"},
        {&MEDIATYPE_VBI, "MEDIATYPE_VBI"},
        {&MEDIATYPE_Timecode, "MEDIATYPE_Timecode"},
        {&MEDIATYPE_QVRT, "MEDIATYPE_QVRT"},
        {&MEDIATYPE_URL_STREAM, "MEDIATYPE_URL_STREAM"},
    };
    for (const auto& entry : names)
        if (IsEqualGUID(guid, *entry.id)) return entry.name;
    // An unnamed type appears in braces, in a slot of GetGuidText's ring; the named texts are
    // constants and stay valid.
    return GetGuidText(guid);
}

const char* GetSubtypeName(REFGUID guid) {
    static char ring[4][30];
    static int index;
    // Only a GUID with the FOURCC tail carries its meaning in Data1 alone. Others go to
    // GetGuidText in full, since the first four bytes would not identify them.
    if (memcmp(reinterpret_cast<const BYTE*>(&guid) + 4, kFourccGuidTail, sizeof kFourccGuidTail) != 0)
        return GetGuidText(guid);
    switch (guid.Data1) {
    case 0: return "RGB";
    case 1: return "RLE8";
    case 2: return "RLE4";
    case 3: return "BITFIELDS";
    case 4: return "JPEG";
    case 5: return "PNG";
    default: break;
    }
    char fourcc[5];
    // Data1 lies in memory lowest byte first, which is the order of the characters: 0x32595559
    // gives "YUY2" and the text "0x32595559 (YUY2)". A zero byte ends the characters early and %4s
    // pads on the left, so 0x55 reads "0x00000055 (   U)".
    memcpy(fourcc, &guid.Data1, 4);
    fourcc[4] = '\0';
    char* text = NextSlot(ring, index);
    FormatInto(text, sizeof ring[0], "0x%08X (%4s)", static_cast<unsigned>(guid.Data1), fourcc);
    return text;
}

const char* GetFormatTypeName(REFGUID guid) {
    static const struct {
        const GUID* id;
        const char* name;
    } names[] = {
        {&FORMAT_VideoInfo, "FORMAT_VideoInfo"},
        {&FORMAT_VideoInfo2, "FORMAT_VideoInfo2"},
        {&FORMAT_WaveFormatEx, "FORMAT_WaveFormatEx"},
        {&FORMAT_MPEG2Video, "FORMAT_MPEG2Video"},
        {&FORMAT_MPEG2Audio, "FORMAT_MPEG2Audio"},
        {&FORMAT_DVD_LPCMAudio, "FORMAT_DVD_LPCMAudio"},
        {&FORMAT_DolbyAC3, "FORMAT_DolbyAC3"},
        {&FORMAT_DvInfo, "FORMAT_DvInfo"},
        {&FORMAT_None, "FORMAT_None"},
        {&FORMAT_MPEGVideo, "FORMAT_MPEGVideo"},
        {&FORMAT_MPEGStreams, "FORMAT_MPEGStreams"},
    };
    for (const auto& entry : names)
        if (IsEqualGUID(guid, *entry.id)) return entry.name;
    // Formats outside the table appear as their GUID, as in GetMajorTypeName.
    return GetGuidText(guid);
}

const char* GetCompressionName(DWORD compression) {
    static char ring[4][20];
    static int index;
    switch (compression) {
    // The trailing blank keeps this name four characters wide like the others.
    case BI_RGB: return "RGB ";
    case BI_BITFIELDS: return "BITF";
    case BI_RLE4: return "RLE4";
    case BI_RLE8: return "RLE8";
    default: break;
    }
    char* text = NextSlot(ring, index);
    unsigned char bytes[4];
    memcpy(bytes, &compression, 4);
    // The bytes are shown as characters only when all four are letters or digits. Anything else,
    // such as the value 16, becomes "Comp=0x00000010", so no control bytes reach the trace through
    // this function.
    if (IsAlphanumeric(bytes[0]) && IsAlphanumeric(bytes[1]) && IsAlphanumeric(bytes[2]) &&
        IsAlphanumeric(bytes[3])) {
        memcpy(text, bytes, 4);
        text[4] = '\0';
    } else {
        FormatInto(text, sizeof ring[0], "Comp=0x%08X", static_cast<unsigned>(compression));
    }
    return text;
}

// Reads the default value of the class's registry key. Unlike most functions here it can return
// null: for a null or overlong argument, a missing key or a failed read. Callers must test the
// result before formatting it.
const wchar_t* GetClsidRegistryName(const wchar_t* clsidText) {
    static wchar_t ring[4][260];
    static int index;
    if (clsidText == nullptr) return nullptr;

    // "CLSID\<text>", bounded.
    wchar_t keyName[300];
    const wchar_t prefix[] = L"CLSID\\";
    size_t prefixLength = wcslen(prefix);
    size_t textLength = wcslen(clsidText);
    // The >= leaves room for the NUL, which the second memcpy takes along with the text.
    if (prefixLength + textLength >= sizeof keyName / sizeof keyName[0]) return nullptr;
    memcpy(keyName, prefix, prefixLength * sizeof(wchar_t));
    memcpy(keyName + prefixLength, clsidText, (textLength + 1) * sizeof(wchar_t));

    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, keyName, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return nullptr;
    // The slot is taken only after the key has opened, so classes that are not registered do not
    // push older names out of the ring.
    wchar_t* text = NextSlot(ring, index);
    const size_t slotChars = sizeof ring[0] / sizeof ring[0][0];
    // The registry call counts bytes, not characters, both for the room offered here and for the
    // length it returns.
    LONG bytes = static_cast<LONG>(sizeof ring[0]);  // 520
    LONG result = RegQueryValueW(key, nullptr, text, &bytes);
    RegCloseKey(key);
    if (result != ERROR_SUCCESS) {
        text[0] = L'\0';
        return nullptr;
    }
    // A value of the full 520 bytes need not carry its NUL: terminate within the slot.
    size_t chars = bytes > 0 ? static_cast<size_t>(bytes) / sizeof(wchar_t) : 0;
    // Returned bytes become an index: 520 bytes are 260 characters, one past the slot, so the NUL
    // goes to index 259. A shorter value that already has its NUL merely gets a second one behind
    // it.
    text[chars < slotChars ? chars : slotChars - 1] = L'\0';
    text[slotChars - 1] = L'\0';
    return text;
}

// Combines what the filter says about itself with the name registered for its class. Each part may
// be missing: a failed class id becomes "Unknown CLSID", and Name2 appears only when the registry
// has a name.
const char* GetFilterInfoText(IBaseFilter* filter) {
    static char ring[4][500];
    static int index;
    if (filter == nullptr) return "(NULL)";
    char* text = NextSlot(ring, index);
    const size_t size = sizeof ring[0];

    WCHAR clsidText[39];
    CLSID clsid;
    bool haveClsid = SUCCEEDED(filter->GetClassID(&clsid)) && StringFromGUID2(clsid, clsidText, 39) > 0;
    if (!haveClsid) wcscpy(clsidText, L"Unknown CLSID");

    FILTER_INFO info;
    memset(&info, 0, sizeof info);
    HRESULT hr = filter->QueryFilterInfo(&info);
    if (FAILED(hr)) {
        FormatInto(text, size, "Error %s calling QueryFilterInfo. FilterCLSID=%ls",
                   GetErrorTextIfTracing(hr), clsidText);
        return text;
    }
    // The name comes from the filter's own code, so its end is forced before %ls reads it.
    info.achName[sizeof info.achName / sizeof info.achName[0] - 1] = L'\0';
    const wchar_t* registryName = haveClsid ? GetClsidRegistryName(clsidText) : nullptr;
    if (registryName != nullptr)
        FormatInto(text, size, "Filter=(Name=%ls, CLSID=%ls, Name2=%ls)", info.achName, clsidText,
                   registryName);
    else
        FormatInto(text, size, "Filter=(Name=%ls, CLSID=%ls)", info.achName, clsidText);
    // QueryFilterInfo returns the graph pointer with a reference added. It must be released here,
    // or each trace of a filter would keep its graph alive.
    if (info.pGraph != nullptr) info.pGraph->Release();
    return text;
}

// Puts the owning filter's text in front of the pin name. The two functions have separate rings,
// so the filter text is not overwritten while it is copied; a long one can push the pin name past
// the 500-byte limit, where it is cut.
const char* GetPinInfoText(IPin* pin) {
    static char ring[4][500];
    static int index;
    if (pin == nullptr) return "(NULL)";
    char* text = NextSlot(ring, index);
    const size_t size = sizeof ring[0];

    PIN_INFO info;
    memset(&info, 0, sizeof info);
    HRESULT hr = pin->QueryPinInfo(&info);
    if (FAILED(hr)) {
        FormatInto(text, size, "Error %s calling QueryPinInfo", GetErrorTextIfTracing(hr));
        return text;
    }
    info.achName[sizeof info.achName / sizeof info.achName[0] - 1] = L'\0';
    if (info.pFilter != nullptr) {
        FormatInto(text, size, "%s PinName=%ls", GetFilterInfoText(info.pFilter), info.achName);
        // QueryPinInfo adds a reference to the filter. It is given back only after
        // GetFilterInfoText has used the pointer.
        info.pFilter->Release();
    } else {
        FormatInto(text, size, "Filter = NULL, PinName=%ls", info.achName);
    }
    return text;
}

// The format type decides which structure pbFormat is read as, and each branch checks for a null
// or short block before reading it. Such a block is reported by length and address instead. Format
// types without a branch get the three type names. Texts are cut at 199 characters.
const char* DumpMediaType(const AM_MEDIA_TYPE* mediaType) {
    static char ring[4][200];
    static int index;
    if (mediaType == nullptr) return "NULL";
    char* text = NextSlot(ring, index);
    const size_t size = sizeof ring[0];
    const BYTE* format = mediaType->pbFormat;
    const ULONG length = mediaType->cbFormat;

    if (IsEqualGUID(mediaType->formattype, FORMAT_VideoInfo)) {
        if (format == nullptr || length < sizeof(VIDEOINFOHEADER)) {
            FormatInto(text, size, "Vid cbFormat = %d pbFormat=0x%08X", static_cast<int>(length),
                       AddressValue(format));
            return text;
        }
        const VIDEOINFOHEADER* info = reinterpret_cast<const VIDEOINFOHEADER*>(format);
        const BITMAPINFOHEADER& bitmap = info->bmiHeader;
        FormatInto(text, size, "Vid %s %d x %d x %d %" PRId64 " (%d bytes)",
                   GetCompressionName(bitmap.biCompression), static_cast<int>(bitmap.biWidth),
                   static_cast<int>(bitmap.biHeight), static_cast<int>(bitmap.biBitCount),
                   static_cast<int64_t>(info->AvgTimePerFrame), static_cast<int>(bitmap.biSizeImage));
        AppendTargetIfDifferent(text, size, info->rcTarget, bitmap, true);
        // The grey format's low and high bit follow the bitmap header; read
        // them only when the block holds them.
        if (bitmap.biCompression == kFourccQGRY && length >= sizeof(VIDEOINFOHEADER) + 2 * sizeof(INT32)) {
            INT32 bits[2];
            // Copied out byte by byte in effect, so the position behind the header needs no
            // particular alignment.
            memcpy(bits, format + sizeof(VIDEOINFOHEADER), sizeof bits);
            AppendInto(text, size, " lowBit=%d, highBit=%d", static_cast<int>(bits[0]),
                       static_cast<int>(bits[1]));
        }
        return text;
    }

    if (IsEqualGUID(mediaType->formattype, FORMAT_VideoInfo2) ||
        IsEqualGUID(mediaType->formattype, FORMAT_MPEG2Video)) {
        const bool mpeg2 = IsEqualGUID(mediaType->formattype, FORMAT_MPEG2Video);
        // MPEG2VIDEOINFO starts with a VIDEOINFOHEADER2, which lets both formats share the code
        // below; only the required length and the label differ.
        const size_t needed = mpeg2 ? sizeof(MPEG2VIDEOINFO) : sizeof(VIDEOINFOHEADER2);
        const char* label = mpeg2 ? "MPEG2Vid" : "Vid";
        if (format == nullptr || length < needed) {
            FormatInto(text, size, "%s cbFormat = %d pbFormat=0x%08X", label,
                       static_cast<int>(length), AddressValue(format));
            return text;
        }
        const VIDEOINFOHEADER2* info = reinterpret_cast<const VIDEOINFOHEADER2*>(format);
        const BITMAPINFOHEADER& bitmap = info->bmiHeader;
        char compression[5];
        VideoInfo2CompressionText(bitmap.biCompression, compression);
        // A typical result is "Vid YUY2 720 x 480 x 16 333667 (4:3)", where 333667 is the frame
        // time in 100 ns units, about 29.97 frames a second.
        FormatInto(text, size, "%s %s %d x %d x %d %" PRId64 " (%d:%d)", label, compression,
                   static_cast<int>(bitmap.biWidth), static_cast<int>(bitmap.biHeight),
                   static_cast<int>(bitmap.biBitCount), static_cast<int64_t>(info->AvgTimePerFrame),
                   static_cast<int>(info->dwPictAspectRatioX),
                   static_cast<int>(info->dwPictAspectRatioY));
        AppendTargetIfDifferent(text, size, info->rcTarget, bitmap, false);
        return text;
    }

    if (IsEqualGUID(mediaType->formattype, FORMAT_WaveFormatEx)) {
        // The first 16 bytes (up to wBitsPerSample) are required; cbSize is read
        // only when the block holds all 18.
        const size_t baseSize = offsetof(WAVEFORMATEX, cbSize);
        if (format == nullptr || length < baseSize) {
            FormatInto(text, size, "Aud cbFormat = %d pbFormat=0x%08X", static_cast<int>(length),
                       AddressValue(format));
            return text;
        }
        WAVEFORMATEX wave;
        memset(&wave, 0, sizeof wave);
        // Works on a zeroed copy, so a 16-byte block is never read past its end and cbSize is then
        // 0.
        memcpy(&wave, format, length >= sizeof(WAVEFORMATEX) ? sizeof(WAVEFORMATEX) : baseSize);
        // Stays empty for the 16-byte form, so the line ends after the byte rate and does not show
        // a cbSize that the block lacks.
        char extra[20] = "";
        if (length >= sizeof(WAVEFORMATEX))
            FormatInto(extra, sizeof extra, ", cbSize=%u", static_cast<unsigned>(wave.cbSize));
        FormatInto(text, size, "Aud tag=%u, chan=%u, %uHz, %u bits, %lu bytes/s%s",
                   static_cast<unsigned>(wave.wFormatTag), static_cast<unsigned>(wave.nChannels),
                   static_cast<unsigned>(wave.nSamplesPerSec),
                   static_cast<unsigned>(wave.wBitsPerSample),
                   static_cast<unsigned long>(wave.nAvgBytesPerSec), extra);
        return text;
    }

    // A type whose three GUIDs are all zero reads "(NULL)", which keeps it apart from the "NULL"
    // of a missing pointer.
    if (IsEqualGUID(mediaType->majortype, GUID_NULL) && IsEqualGUID(mediaType->subtype, GUID_NULL) &&
        IsEqualGUID(mediaType->formattype, GUID_NULL))
        return "(NULL)";
    // Three names from three different rings: each stays valid while formatting.
    FormatInto(text, size, "Type=%s, Subtype=%s, Format=%s", GetMajorTypeName(mediaType->majortype),
               GetSubtypeName(mediaType->subtype), GetFormatTypeName(mediaType->formattype));
    return text;
}
