/*
 * Gives tests typed access to the control exports of a runtime double that is loaded as a DLL.
 * Load opens the module; after that each method names an export and its signature to Entry and
 * calls what it gets, so the methods need a loaded module. Records come back through plain buffers
 * and are copied into the client's own strings and vectors.
 */
#include "MfxRuntimeDouble.h"

MfxDouble::~MfxDouble() { Unload(); }

bool MfxDouble::Load(const std::wstring& path) {
  // The earlier module goes first, so a failed load leaves none loaded.
  Unload();
  module_ = LoadLibraryW(path.c_str());
  return module_ != nullptr;
}

void MfxDouble::Unload() {
  if (module_) FreeLibrary(module_);
  // Cleared so that a second Unload, such as the destructor's, does nothing.
  module_ = nullptr;
}

void MfxDouble::Reset() const { Entry<void (*)()>("Test_Reset")(); }

void MfxDouble::SetInitAnswer(mfxStatus status) const { Entry<void (*)(mfxStatus)>("Test_SetInitAnswer")(status); }

void MfxDouble::SetReportedImplementation(mfxIMPL impl) const {
  Entry<void (*)(mfxIMPL)>("Test_SetReportedImplementation")(impl);
}

void MfxDouble::FailCall(const char* name, int occurrence, mfxStatus status) const {
  Entry<void (*)(const char*, int, mfxStatus)>("Test_FailCall")(name, occurrence, status);
}

void MfxDouble::SetVppAnswers(const std::vector<mfxStatus>& answers) const {
  Entry<void (*)(const mfxStatus*, int)>("Test_SetVppAnswers")(answers.data(), static_cast<int>(answers.size()));
}

void MfxDouble::SetScript(const MfxDoubleScript& script) const {
  Entry<void (*)(const MfxDoubleScript*)>("Test_SetScript")(&script);
}

void MfxDouble::CompleteHeld() const { Entry<void (*)()>("Test_CompleteHeld")(); }

std::vector<std::string> MfxDouble::Calls() const {
  std::vector<std::string> calls;
  const int count = Entry<int (*)()>("Test_CallCount")();
  auto name = Entry<const char* (*)(int)>("Test_CallName");
  for (int i = 0; i < count; ++i) {
    const char* text = name(i);
    // The index is past the end if the log was reset after the count was read.
    if (text) calls.push_back(text);
  }
  return calls;
}

int MfxDouble::CountCalls(const char* name) const {
  int count = 0;
  for (const auto& call : Calls())
    if (call == name) ++count;
  return count;
}

bool MfxDouble::CallParams(const char* name, int occurrence, MfxDoubleCallParams* out) const {
  return Entry<BOOL (*)(const char*, int, MfxDoubleCallParams*)>("Test_CallParams")(name, occurrence, out) != FALSE;
}

std::vector<MfxDoubleSurfaceRecord> MfxDouble::Surfaces() const {
  std::vector<MfxDoubleSurfaceRecord> records;
  const int count = Entry<int (*)()>("Test_SurfaceCount")();
  auto get = Entry<BOOL (*)(int, MfxDoubleSurfaceRecord*)>("Test_Surface");
  for (int i = 0; i < count; ++i) {
    MfxDoubleSurfaceRecord record;
    if (get(i, &record)) records.push_back(record);
  }
  return records;
}

std::vector<mfxU8> MfxDouble::EncodedPicture(int index) const {
  auto get = Entry<int (*)(int, mfxU8*, int)>("Test_EncodedPicture");
  // The first call has no buffer and asks for the size; the second fetches the bytes. An unknown
  // index gives size 0 and so an empty vector.
  const int size = get(index, nullptr, 0);
  std::vector<mfxU8> picture(size > 0 ? size : 0);
  if (size > 0) get(index, picture.data(), size);
  return picture;
}

int MfxDouble::FramesCompleted() const { return Entry<int (*)()>("Test_FramesCompleted")(); }

int MfxDouble::OpenSessions() const { return Entry<int (*)()>("Test_OpenSessions")(); }
