#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "com_ptr.h"
#include "dshow/PersistStream.h"

using testsupport::ComPtr;

namespace {

// Persists one 32-bit word behind the version text.
class OneWord : public CPersistStream {
 public:
  OneWord() : CPersistStream(nullptr, nullptr) {}
  STDMETHODIMP QueryInterface(REFIID, void** ppv) override {
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }
  STDMETHODIMP GetClassID(CLSID* clsid) override {
    *clsid = GUID_NULL;
    return S_OK;
  }

  DWORD word = 0;
  DWORD FileVersion() const { return mPS_dwFileVersion; }

 protected:
  HRESULT WriteToStream(IStream* stream) override {
    return stream->Write(&word, sizeof(word), nullptr);
  }
  HRESULT ReadFromStream(IStream* stream) override {
    ULONG read = 0;
    HRESULT hr = stream->Read(&word, sizeof(word), &read);
    return SUCCEEDED(hr) && read != sizeof(word) ? E_FAIL : hr;
  }
  int SizeMax() override { return sizeof(DWORD); }
  DWORD GetSoftwareVersion() override { return 7; }
};

std::string StreamBytes(IStream* stream) {
  STATSTG stat = {};
  stream->Stat(&stat, STATFLAG_NONAME);
  std::string bytes(static_cast<size_t>(stat.cbSize.QuadPart), '\0');
  LARGE_INTEGER start = {};
  stream->Seek(start, STREAM_SEEK_SET, nullptr);
  ULONG read = 0;
  stream->Read(&bytes[0], static_cast<ULONG>(bytes.size()), &read);
  stream->Seek(start, STREAM_SEEK_SET, nullptr);
  return bytes;
}

TEST(PersistStream, SavesTheVersionTextThenTheData) {
  OneWord saved;
  saved.word = 0x11223344;
  saved.SetDirty(TRUE);
  EXPECT_EQ(S_OK, saved.IsDirty());
  ComPtr<IStream> stream;
  ASSERT_EQ(S_OK, CreateStreamOnHGlobal(nullptr, TRUE, stream.Out()));
  ASSERT_EQ(S_OK, saved.Save(stream.Get(), TRUE));
  EXPECT_EQ(S_FALSE, saved.IsDirty());

  const wchar_t version[] = L"00000000007 ";
  std::string expected(reinterpret_cast<const char*>(version), 24);
  expected.append("\x44\x33\x22\x11", 4);
  EXPECT_EQ(expected, StreamBytes(stream.Get()));
  ULARGE_INTEGER size = {};
  ASSERT_EQ(S_OK, saved.GetSizeMax(&size));
  EXPECT_EQ(28u, size.QuadPart);

  OneWord loaded;
  loaded.SetDirty(TRUE);
  ASSERT_EQ(S_OK, loaded.Load(stream.Get()));
  EXPECT_EQ(0x11223344u, loaded.word);
  EXPECT_EQ(7u, loaded.FileVersion());
  EXPECT_EQ(S_FALSE, loaded.IsDirty());
}

TEST(PersistStream, RefusesShortOrForeignStreams) {
  struct Case {
    const char* name;
    std::string bytes;
  };
  const wchar_t good[] = L"00000000007 ";
  const wchar_t letters[] = L"0000000000x ";
  const Case cases[] = {
      {"empty", std::string()},
      {"version cut short", std::string(reinterpret_cast<const char*>(good), 10)},
      {"version not a number", std::string(reinterpret_cast<const char*>(letters), 24)},
      {"data cut short", std::string(reinterpret_cast<const char*>(good), 24) + "\x01\x02"},
  };
  for (const Case& c : cases) {
    ComPtr<IStream> stream;
    ASSERT_EQ(S_OK, CreateStreamOnHGlobal(nullptr, TRUE, stream.Out()));
    if (!c.bytes.empty()) stream->Write(c.bytes.data(), static_cast<ULONG>(c.bytes.size()), nullptr);
    LARGE_INTEGER start = {};
    stream->Seek(start, STREAM_SEEK_SET, nullptr);
    OneWord loaded;
    EXPECT_TRUE(FAILED(loaded.Load(stream.Get()))) << c.name;
  }
}

}  // namespace
