/*
 * Checks the stream format of the settings byte by byte, and the loader's behaviour on short,
 * extended and out-of-range streams. All tests but the last go through PersistedSettings, whose
 * base class handles the version text and calls back for the words. The layout is 24 bytes of
 * text, fifteen 4-byte words, and an extension made of a length and up to four more words. Helpers
 * turn byte vectors into memory streams and back, so that a test can cut or patch the bytes.
 */
#include "SettingsStream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "dshow/PersistStream.h"

namespace {

// The filter's IPersistStream over the settings, as far as the stream goes.
class PersistedSettings : public CPersistStream {
public:
    PersistedSettings() : CPersistStream(nullptr, nullptr) { FillDefaultSettings(&settings); }
    STDMETHODIMP QueryInterface(REFIID, void** out) override {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    // The objects live on the test's stack, so nothing is counted and Release must not delete.
    STDMETHODIMP_(ULONG) AddRef() override { return 1; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP GetClassID(CLSID* id) override {
        *id = GUID_NULL;
        return S_OK;
    }
    H264EncoderSettings settings;
    EngineSwitches switches;

protected:
    // The base class has written the version text by now, so output here begins with the first
    // word.
    HRESULT WriteToStream(IStream* stream) override { return WriteSettingsToStream(stream, settings, switches); }
    HRESULT ReadFromStream(IStream* stream) override { return ReadSettingsFromStream(stream, &settings, &switches); }
    int SizeMax() override { return kSettingsStreamSizeMax; }
    DWORD GetSoftwareVersion() override { return kSettingsStreamVersion; }
};

// A memory stream holding the given bytes, positioned at its start.
IStream* StreamOf(const std::vector<BYTE>& bytes) {
    // A null handle with TRUE lets the stream allocate its own memory and free it at the last
    // Release, which is up to the caller. Writing leaves the position at the end, hence the seek;
    // without it a load would find no data.
    IStream* stream = nullptr;
    if (FAILED(CreateStreamOnHGlobal(nullptr, TRUE, &stream))) return nullptr;
    ULONG written = 0;
    stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &written);
    const LARGE_INTEGER zero = {};
    stream->Seek(zero, STREAM_SEEK_SET, nullptr);
    return stream;
}

std::vector<BYTE> BytesOf(IStream* stream) {
    STATSTG stat = {};
    // STATFLAG_NONAME keeps Stat from allocating a name that would have to be freed. The size
    // covers the whole stream, so the position left by the save is reset before reading.
    stream->Stat(&stat, STATFLAG_NONAME);
    std::vector<BYTE> bytes(static_cast<size_t>(stat.cbSize.QuadPart));
    const LARGE_INTEGER zero = {};
    stream->Seek(zero, STREAM_SEEK_SET, nullptr);
    ULONG read = 0;
    stream->Read(bytes.data(), static_cast<ULONG>(bytes.size()), &read);
    return bytes;
}

void PutWord(std::vector<BYTE>* bytes, LONG value) {
    const BYTE* p = reinterpret_cast<const BYTE*>(&value);
    bytes->insert(bytes->end(), p, p + 4);
}

// The version text and fifteen words 101..115 (FrameRate's bits included).
std::vector<BYTE> FifteenWords() {
    std::vector<BYTE> bytes;
    const wchar_t version[] = L"00000000001 ";
    const BYTE* v = reinterpret_cast<const BYTE*>(version);
    // Eleven digits and a space in UTF-16 make 24 bytes; the terminator is left out. With the
    // words 1 to 15 behind them the vector has 24 + 15 x 4 = 84 bytes.
    bytes.insert(bytes.end(), v, v + 24);
    for (LONG w = 1; w <= 15; ++w) PutWord(&bytes, w);
    return bytes;
}

TEST(SettingsStream, SaveWritesTheVersionFifteenWordsAndTheExtension) {
    PersistedSettings filter;
    H264EncoderSettings& s = filter.settings;
    s.QualityFactor = 30;
    s.IFrameInterval = 25;
    s.PFrameInterval = 2;
    s.SymbolMode = 0;
    s.FrameRate = 25.0f;
    s.EnableRateControl = 1;
    s.BitRate = 1234567;
    s.OutputFormat = 9;
    s.NalPrefixMode = 12;
    s.EncodingThreads = 4;
    s.EnableSuperCompression = 1;
    s.IFrameIntervalUnit = 1;
    s.MaxRtpPacketLength = 1400;
    s.MaxBitRate = 3000000;
    s.MaxFrameDuration = 70;
    // Off while the Quick Sync switch stays on, so that swapped switches would show.
    filter.switches.EnableCudaHardware = 0;

    IStream* stream = nullptr;
    ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &stream), S_OK);
    ASSERT_EQ(filter.Save(stream, TRUE), S_OK);
    const std::vector<BYTE> bytes = BytesOf(stream);
    stream->Release();

    ASSERT_EQ(bytes.size(), 104u);
    EXPECT_EQ(std::memcmp(bytes.data(), L"00000000001 ", 24), 0);
    float rate = 25.0f;
    LONG rateBits;
    // The frame rate travels as the bit pattern of the float, not as a rounded integer.
    std::memcpy(&rateBits, &rate, 4);
    // Twenty words after the text give 24 + 80 = 104 bytes. The words at index 7 and 9 match no
    // field set above and are written as 0. Index 15 is the extension's length, 16 bytes, for the
    // four words behind it: two switches, maximum bit rate and maximum frame duration.
    const LONG expected[] = {30, 25, 2, 0, rateBits, 1, 1234567, 0, 9, 0, 12, 4, 1, 1, 1400, 16, 1, 0, 3000000, 70};
    for (size_t i = 0; i < sizeof expected / sizeof expected[0]; ++i) {
        LONG word;
        std::memcpy(&word, bytes.data() + 24 + 4 * i, 4);
        EXPECT_EQ(word, expected[i]) << "word at offset " << 24 + 4 * i;
    }
    ULARGE_INTEGER size = {};
    EXPECT_EQ(filter.GetSizeMax(&size), S_OK);
    EXPECT_EQ(size.QuadPart, 612u);
}

TEST(SettingsStream, LoadRestoresTheStreamedFieldsAndNothingElse) {
    PersistedSettings saved;
    saved.settings.QualityFactor = 22;
    saved.settings.BitRate = 800000;
    saved.settings.OutputFormat = 2;
    saved.settings.MaxBitRate = -1;
    saved.settings.MaxFrameDuration = 33;
    saved.switches.EnableQuickSyncHardware = 0;
    saved.switches.EnableCudaHardware = 0;
    IStream* stream = nullptr;
    ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &stream), S_OK);
    ASSERT_EQ(saved.Save(stream, TRUE), S_OK);

    PersistedSettings loaded;
    // Values unlike the defaults in fields the stream does not carry; a load that replaced the
    // whole record would lose them.
    loaded.settings.RtpPayloadType = 33;
    loaded.settings.RtpSynchronizationSourceIdentifier = 0x12345678;
    loaded.settings.IdrInterval = 5;
    const LARGE_INTEGER zero = {};
    stream->Seek(zero, STREAM_SEEK_SET, nullptr);
    ASSERT_EQ(loaded.Load(stream), S_OK);
    stream->Release();
    EXPECT_EQ(loaded.settings.QualityFactor, 22);
    EXPECT_EQ(loaded.settings.BitRate, 800000);
    EXPECT_EQ(loaded.settings.OutputFormat, 2);
    EXPECT_EQ(loaded.settings.MaxBitRate, -1);
    EXPECT_EQ(loaded.settings.MaxFrameDuration, 33);
    EXPECT_EQ(loaded.switches.EnableQuickSyncHardware, 0);
    EXPECT_EQ(loaded.switches.EnableCudaHardware, 0);
    // Not in the stream: kept.
    EXPECT_EQ(loaded.settings.RtpPayloadType, 33);
    EXPECT_EQ(loaded.settings.RtpSynchronizationSourceIdentifier, 0x12345678u);
    EXPECT_EQ(loaded.settings.IdrInterval, 5);
}

TEST(SettingsStream, ExtensionLengthAndTruncation) {
    struct Case {
        const char* what;
        // The first entry is the length in bytes and decides how many words are used: with 4 only
        // the Quick Sync switch is taken although more words follow, with 8 both switches. A
        // stream that ends before the length loads normally; one that ends inside the announced
        // length is an error.
        std::vector<LONG> tail;  // after the fifteen words
        HRESULT result;
        LONG quickSync, cuda, maxBitRate, maxFrameDuration;
        // False for the failing case: even the fifteen words read before the error must not reach
        // the settings.
        bool loaded;  // the fifteen words were taken
    } const cases[] = {
        {"no extension at all", {}, S_OK, 1, 1, 0, 0, true},
        {"length 8: both switches", {8, 0, 0}, S_OK, 0, 0, 0, 0, true},
        {"length 4: the Quick Sync switch", {4, 0, 0, 900000, 9}, S_OK, 0, 1, 0, 0, true},
        {"length 16: everything", {16, 0, 0, 900000, 9}, S_OK, 0, 0, 900000, 9, true},
        {"length 16 ending after the switches", {16, 0, 0}, HRESULT_FROM_WIN32(ERROR_HANDLE_EOF), 1, 1, 0, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<BYTE> bytes = FifteenWords();
        // Words that are valid settings, so that the validation keeps them.
        const LONG words[15] = {40, 10, 0, 0, 0, 0, 700000, 0, 3, 0, 0, 2, 0, 0, 1300};
        // Quality 40 and output format 3 differ from the defaults 28 and 0, and so show whether
        // the words were taken. The bit rate of 700000 lies below the extension's maximum of
        // 900000, so validation leaves that maximum alone.
        for (int i = 0; i < 15; ++i) std::memcpy(bytes.data() + 24 + 4 * i, &words[i], 4);
        for (LONG w : c.tail) PutWord(&bytes, w);
        IStream* stream = StreamOf(bytes);
        ASSERT_NE(stream, nullptr);
        PersistedSettings filter;
        EXPECT_EQ(filter.Load(stream), c.result);
        stream->Release();
        EXPECT_EQ(filter.switches.EnableQuickSyncHardware, c.quickSync);
        EXPECT_EQ(filter.switches.EnableCudaHardware, c.cuda);
        EXPECT_EQ(filter.settings.MaxBitRate, c.maxBitRate);
        EXPECT_EQ(filter.settings.MaxFrameDuration, c.maxFrameDuration);
        EXPECT_EQ(filter.settings.QualityFactor, c.loaded ? 40 : 28);
        EXPECT_EQ(filter.settings.OutputFormat, c.loaded ? 3 : 0);
    }
}

TEST(SettingsStream, ShortReadsAreErrorsAndChangeNothing) {
    // The cuts leave one whole word, seven and a half words, and all but the last byte of the
    // fifteenth. The record must stay unchanged each time, so words read before the end may not be
    // stored one by one.
    for (size_t cut : {24u + 4u, 24u + 30u, 24u + 59u}) {
        std::vector<BYTE> bytes = FifteenWords();
        bytes.resize(cut);
        IStream* stream = StreamOf(bytes);
        PersistedSettings filter;
        const H264EncoderSettings before = filter.settings;
        EXPECT_EQ(filter.Load(stream), HRESULT_FROM_WIN32(ERROR_HANDLE_EOF)) << cut;
        stream->Release();
        EXPECT_EQ(std::memcmp(&filter.settings, &before, sizeof before), 0) << cut;
    }
}

TEST(SettingsStream, HostileValuesAreValidated) {
    std::vector<BYTE> bytes = FifteenWords();
    // Quality 0, B frames -3, output format 200, threads 100.
    const LONG words[15] = {0, 10, -3, 0, 0, 0, 700000, 0, 200, 0, 0, 100, 0, 0, 1300};
    for (int i = 0; i < 15; ++i) std::memcpy(bytes.data() + 24 + 4 * i, &words[i], 4);
    IStream* stream = StreamOf(bytes);
    PersistedSettings filter;
    // Bad fields do not fail the load: each takes its default, while the valid bit rate in the
    // same stream is kept.
    EXPECT_EQ(filter.Load(stream), S_OK);
    stream->Release();
    EXPECT_EQ(filter.settings.QualityFactor, 28);
    EXPECT_EQ(filter.settings.PFrameInterval, 1);
    EXPECT_EQ(filter.settings.OutputFormat, 0);
    EXPECT_EQ(filter.settings.EncodingThreads, 0);
    EXPECT_EQ(filter.settings.BitRate, 700000);
}

// A stream whose writes fail after a number of bytes.
class FailingStream : public IStream {
public:
    explicit FailingStream(ULONG room) : room_(room) {}
    STDMETHODIMP QueryInterface(REFIID, void** out) override {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return 1; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP Read(void*, ULONG, ULONG* read) override {
        if (read) *read = 0;
        return E_FAIL;
    }
    STDMETHODIMP Write(const void*, ULONG size, ULONG* written) override {
        // Refused calls count too, so a caller that carries on after an error is noticed. A write
        // that does not fit is refused whole and leaves the room unchanged.
        ++writes;
        if (size > room_) {
            if (written) *written = 0;
            return STG_E_MEDIUMFULL;
        }
        room_ -= size;
        if (written) *written = size;
        return S_OK;
    }
    STDMETHODIMP Seek(LARGE_INTEGER, DWORD, ULARGE_INTEGER*) override { return E_NOTIMPL; }
    STDMETHODIMP SetSize(ULARGE_INTEGER) override { return E_NOTIMPL; }
    STDMETHODIMP CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override { return E_NOTIMPL; }
    STDMETHODIMP Commit(DWORD) override { return E_NOTIMPL; }
    STDMETHODIMP Revert() override { return E_NOTIMPL; }
    STDMETHODIMP LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
    STDMETHODIMP UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
    STDMETHODIMP Stat(STATSTG*, DWORD) override { return E_NOTIMPL; }
    STDMETHODIMP Clone(IStream**) override { return E_NOTIMPL; }
    int writes = 0;

private:
    ULONG room_;
};

TEST(SettingsStream, TheFirstFailingWriteEndsTheSave) {
    H264EncoderSettings settings;
    FillDefaultSettings(&settings);
    // Room for six words of 4 bytes: the seventh write is refused, and a count of exactly 7 shows
    // that none was tried after it.
    FailingStream stream(4 * 6);
    EXPECT_EQ(WriteSettingsToStream(&stream, settings, EngineSwitches()), STG_E_MEDIUMFULL);
    EXPECT_EQ(stream.writes, 7);
    FailingStream failingRead(0);
    // The null switches pointer is reported before the stream is read, or the result would be the
    // stream's E_FAIL. With both pointers given, that error comes through unchanged.
    EXPECT_EQ(ReadSettingsFromStream(&failingRead, &settings, nullptr), E_POINTER);
    EngineSwitches switches;
    EXPECT_EQ(ReadSettingsFromStream(&failingRead, &settings, &switches), E_FAIL);
}

}  // namespace
