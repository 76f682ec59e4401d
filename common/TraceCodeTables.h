#pragma once
// The code text tables behind GetErrorText and GetWinsockErrorText.
// Exposed so that tests can check their order and that every row is findable.

#include "TraceTexts.h"

extern const CodeTextEntry HResultTextTable[];   // 105 rows, HRESULT codes
extern const int HResultTextTableCount;
extern const CodeTextEntry WinsockTextTable[];   // 89 rows, Winsock error numbers
extern const int WinsockTextTableCount;
