// Answers questions about the registry through COM, for the registration
// scripts. Exit codes: 0 yes (or printed), 1 no, 2 errors.
//   listed {clsid}            the system device enumerator lists the class in
//                             the legacy filter category
//   mapper {clsid} merit in:{major}:{subtype} out:{major}:{subtype} ...
//                             prints "<argument> yes|no" for each type: whether
//                             IFilterMapper2 matches the class for a pin of that
//                             direction and type at that merit (hexadecimal)
//   dmos {category}           prints every DMO of the category with its name and
//                             the types DMOGetTypes gives
#include <windows.h>
#include <dmo.h>
#include <strmif.h>
#include <uuids.h>

#include <cstdio>
#include <cwchar>
#include <string>

namespace {

// The braced form that StringFromGUID2 writes is 38 characters plus the terminator, 39 in total,
// so 40 is enough and the call cannot run out of room.
std::wstring Text(REFGUID guid) {
  wchar_t text[40] = {};
  StringFromGUID2(guid, text, 40);
  return text;
}

// The cast only drops const for the signature of CLSIDFromString. A GUID has to be given with its
// braces, as Text prints it.
bool ParseGuid(const wchar_t* text, GUID* guid) {
  return SUCCEEDED(CLSIDFromString(const_cast<LPOLESTR>(text), guid));
}

// True when a moniker of the enumeration names the class.
bool NamesClass(IEnumMoniker* monikers, REFCLSID wanted) {
  bool found = false;
  IMoniker* moniker = nullptr;
  // Testing found first ends the walk before another moniker is fetched. Next gives S_FALSE once
  // nothing is left, and its count pointer may be null because one item is asked for at a time.
  while (!found && monikers->Next(1, &moniker, nullptr) == S_OK) {
    IPropertyBag* bag = nullptr;
    if (SUCCEEDED(moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, reinterpret_cast<void**>(&bag)))) {
      VARIANT value;
      VariantInit(&value);
      CLSID clsid;
      // The type is checked before bstrVal is read, since the union holds a string only for
      // VT_BSTR. An entry that fails a step here, or whose bag does not open, counts as no match
      // and the walk goes on.
      if (SUCCEEDED(bag->Read(L"CLSID", &value, nullptr)) && value.vt == VT_BSTR &&
          SUCCEEDED(CLSIDFromString(value.bstrVal, &clsid)) && IsEqualCLSID(clsid, wanted))
        found = true;
      // This frees the string that Read allocated. After a failed Read it still has a valid
      // variant to work on, because VariantInit ran first.
      VariantClear(&value);
      bag->Release();
    }
    moniker->Release();
  }
  return found;
}

int FilterListed(const wchar_t* clsidText) {
  CLSID wanted;
  if (!ParseGuid(clsidText, &wanted)) return 2;
  ICreateDevEnum* devices = nullptr;
  if (FAILED(CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER, IID_ICreateDevEnum,
                              reinterpret_cast<void**>(&devices))))
    return 2;
  IEnumMoniker* monikers = nullptr;
  HRESULT hr = devices->CreateClassEnumerator(CLSID_LegacyAmFilterCategory, &monikers, 0);
  devices->Release();
  // An empty or absent category gives S_FALSE with a null enumerator, which is a success code.
  // Comparing with S_OK keeps that null away from NamesClass and turns the case into the answer
  // no.
  if (hr != S_OK) return hr == S_FALSE ? 1 : 2;
  const int result = NamesClass(monikers, wanted) ? 0 : 1;
  monikers->Release();
  return result;
}

int MapperMatches(int count, wchar_t** args) {
  CLSID wanted;
  if (count < 2 || !ParseGuid(args[0], &wanted)) return 2;
  // Base 16 takes the merit with or without a 0x prefix, so 200000 and 0x200000 are the same
  // value.
  const DWORD merit = wcstoul(args[1], nullptr, 16);
  IFilterMapper2* mapper = nullptr;
  if (FAILED(CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper2,
                              reinterpret_cast<void**>(&mapper))))
    return 2;
  int result = 0;
  for (int i = 2; i < count; ++i) {
    const std::wstring arg = args[i];
    const bool input = arg.compare(0, 3, L"in:") == 0;
    // For in:{A}:{B} first is 2 and second is 6, so the major type is the text from 3 to 5 and the
    // subtype the rest from 7. With no second colon the test below stops before it cuts the text.
    const size_t first = arg.find(L':'), second = arg.find(L':', first + 1);
    GUID pair[2];
    if ((!input && arg.compare(0, 4, L"out:") != 0) || second == std::wstring::npos ||
        !ParseGuid(arg.substr(first + 1, second - first - 1).c_str(), &pair[0]) ||
        !ParseGuid(arg.substr(second + 1).c_str(), &pair[1])) {
      result = 2;
      break;
    }
    // The count of 1 means one pair of major type and subtype, not one GUID. Only the side asked
    // about is required and given a type; the other gets a count of 0 and null.
    IEnumMoniker* monikers = nullptr;
    const HRESULT hr = mapper->EnumMatchingFilters(&monikers, 0, TRUE, merit, input, input ? 1 : 0,
                                                   input ? pair : nullptr, nullptr, nullptr, FALSE, !input,
                                                   input ? 0 : 1, input ? nullptr : pair, nullptr, nullptr);
    if (FAILED(hr)) {
      result = 2;
      break;
    }
    // A no is only printed and leaves the result at 0; the exit code becomes 2 for a malformed
    // argument or a failed query, after the lines already printed.
    wprintf(L"%ls %ls\n", arg.c_str(), NamesClass(monikers, wanted) ? L"yes" : L"no");
    monikers->Release();
  }
  mapper->Release();
  return result;
}

int ListDmos(const wchar_t* categoryText) {
  GUID category;
  if (!ParseGuid(categoryText, &category)) return 2;
  IEnumDMO* dmos = nullptr;
  // With zero types given for both directions, the enumeration is not narrowed by media type.
  if (FAILED(DMOEnum(category, 0, 0, nullptr, 0, nullptr, &dmos))) return 2;
  CLSID clsid;
  WCHAR* name = nullptr;
  DWORD fetched = 0;
  while (dmos->Next(1, &clsid, &name, &fetched) == S_OK && fetched == 1) {
    wprintf(L"%ls %ls\n", Text(clsid).c_str(), name ? name : L"");
    // The enumerator allocates the name and the caller has to free it. Setting it to null
    // afterwards keeps a stale pointer from being printed or freed in a later round.
    CoTaskMemFree(name);
    name = nullptr;
    DMO_PARTIAL_MEDIATYPE inputs[32], outputs[32];
    ULONG inputCount = 0, outputCount = 0;
    if (SUCCEEDED(DMOGetTypes(clsid, 32, &inputCount, inputs, 32, &outputCount, outputs))) {
      for (ULONG i = 0; i < inputCount; ++i)
        wprintf(L"  in %ls %ls\n", Text(inputs[i].type).c_str(), Text(inputs[i].subtype).c_str());
      for (ULONG i = 0; i < outputCount; ++i)
        wprintf(L"  out %ls %ls\n", Text(outputs[i].type).c_str(), Text(outputs[i].subtype).c_str());
    }
  }
  dmos->Release();
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const std::wstring command = argc > 1 ? argv[1] : L"";
  if (!((command == L"listed" && argc == 3) || (command == L"mapper" && argc >= 4) ||
        (command == L"dmos" && argc == 3))) {
    std::fprintf(stderr,
                 "usage: registration_probe listed {clsid} | mapper {clsid} merit in|out:{major}:{subtype}... |"
                 " dmos {category}\n");
    return 2;
  }
  // COM must be up before a command creates its objects, and the commands release their interfaces
  // before they return, so CoUninitialize comes last.
  CoInitialize(nullptr);
  int result = 2;
  if (command == L"listed") result = FilterListed(argv[2]);
  else if (command == L"mapper") result = MapperMatches(argc - 2, argv + 2);
  else result = ListDmos(argv[2]);
  CoUninitialize();
  return result;
}
