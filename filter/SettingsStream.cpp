/*
 * Stores the settings in a graph file as a plain run of 32-bit words and reads them back. Writer
 * and reader share StreamWord, which fixes the order of the record's words; an extension with its
 * own length word follows. The reader works on copies, validates them and hands them over only at
 * the end.
 */
#include "SettingsStream.h"

#include <cstring>

namespace {

// Four words of 4 bytes, not counting the length word itself.
const DWORD kExtensionLength = 16;
const HRESULT kEndOfStream = HRESULT_FROM_WIN32(ERROR_HANDLE_EOF);

// The record's words in the graph file, in their order (FrameRate is a
// float stored by its bits).
void* StreamWord(H264EncoderSettings* s, int i) {
    // The order of this list is the file format: moving an entry makes existing graph files load
    // into the wrong fields. The index is not checked, so it must stay within 0 to kStreamWords -
    // 1, and that constant must match the list.
    void* const words[] = {&s->QualityFactor,      &s->IFrameInterval,   &s->PFrameInterval,
                           &s->SymbolMode,         &s->FrameRate,        &s->EnableRateControl,
                           &s->BitRate,            &s->Reserved44,       &s->OutputFormat,
                           &s->Reserved52,         &s->NalPrefixMode,    &s->EncodingThreads,
                           &s->EnableSuperCompression, &s->IFrameIntervalUnit, &s->MaxRtpPacketLength};
    return words[i];
}
const int kStreamWords = 15;

HRESULT WriteWord(IStream* stream, LONG value) {
    ULONG written = 0;
    const HRESULT hr = stream->Write(&value, sizeof value, &written);
    if (FAILED(hr)) return hr;
    // A stream may report success and still take fewer bytes.
    return written == sizeof value ? S_OK : STG_E_MEDIUMFULL;
}

// S_OK with the word, S_FALSE when the stream ended before it, or a failure
// (a word cut short is kEndOfStream).
HRESULT ReadWord(IStream* stream, LONG* value) {
    ULONG read = 0;
    LONG word = 0;
    const HRESULT hr = stream->Read(&word, sizeof word, &read);
    if (FAILED(hr)) return hr;
    if (read == 0) return S_FALSE;
    if (read != sizeof word) return kEndOfStream;
    *value = word;
    return S_OK;
}

// For words that must be present. S_FALSE counts as success for FAILED, so a missing word would
// otherwise pass as a zero.
HRESULT ReadWholeWord(IStream* stream, LONG* value) {
    const HRESULT hr = ReadWord(stream, value);
    return hr == S_FALSE ? kEndOfStream : hr;
}

}  // namespace

HRESULT WriteSettingsToStream(IStream* stream, const H264EncoderSettings& settings, const EngineSwitches& switches) {
    if (!stream) return E_POINTER;
    H264EncoderSettings copy = settings;
    for (int i = 0; i < kStreamWords; ++i) {
        LONG word = 0;
        // Copying bytes keeps the float's bit pattern: a FrameRate of 30.0 is written as
        // 0x41F00000, not as the integer 30.
        std::memcpy(&word, StreamWord(&copy, i), sizeof word);
        const HRESULT hr = WriteWord(stream, word);
        if (FAILED(hr)) return hr;
    }
    const LONG extension[] = {static_cast<LONG>(kExtensionLength), switches.EnableQuickSyncHardware,
                              switches.EnableCudaHardware, settings.MaxBitRate, settings.MaxFrameDuration};
    for (LONG word : extension) {
        const HRESULT hr = WriteWord(stream, word);
        if (FAILED(hr)) return hr;
    }
    return S_OK;
}

HRESULT ReadSettingsFromStream(IStream* stream, H264EncoderSettings* settings, EngineSwitches* switches) {
    if (!stream || !settings || !switches) return E_POINTER;
    // Everything lands in copies first, so that a broken stream changes nothing.
    H264EncoderSettings s = *settings;
    EngineSwitches e = *switches;
    for (int i = 0; i < kStreamWords; ++i) {
        LONG word = 0;
        const HRESULT hr = ReadWholeWord(stream, &word);
        if (FAILED(hr)) return hr;
        std::memcpy(StreamWord(&s, i), &word, sizeof word);
    }
    LONG length = 0;
    // ReadWord rather than ReadWholeWord, because a stream ending exactly here is valid and gives
    // S_FALSE; one to three stray bytes are still a failure.
    HRESULT hr = ReadWord(stream, &length);
    if (FAILED(hr)) return hr;
    if (hr == S_OK) {
        // The length selects words by thresholds: 4 reads the first switch, 8 both, 12 still only
        // both, 16 or more all four. Bytes beyond the fourth word are left unread. As a DWORD, a
        // negative length counts as very large.
        const DWORD extension = static_cast<DWORD>(length);
        if (extension >= 4) hr = ReadWholeWord(stream, &e.EnableQuickSyncHardware);
        if (SUCCEEDED(hr) && extension >= 8) hr = ReadWholeWord(stream, &e.EnableCudaHardware);
        if (SUCCEEDED(hr) && extension >= 16) hr = ReadWholeWord(stream, &s.MaxBitRate);
        if (SUCCEEDED(hr) && extension >= 16) hr = ReadWholeWord(stream, &s.MaxFrameDuration);
        if (FAILED(hr)) return hr;
    }
    ValidateStoredSettings(&s);
    *settings = s;
    *switches = e;
    return S_OK;
}
