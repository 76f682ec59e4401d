#pragma once
// Start values of the precision time stamp from date texts: microseconds
// since 1970-01-01 00:00:00 UTC. The texts are taken as UTC.

#include <windows.h>

// The whole of ConvertDateToPrecisionTimeStamp: an empty date gives the
// current time, an empty format selects the fixed layouts of ParseDateText.
HRESULT ParseTimeStampStartValue(const wchar_t* date, const wchar_t* format, double* value);

// "hh:mm:ss AM", "h:mm:ss AM", the C library's asctime text with its line
// end, or "M/D/YYYY h:mm:ss" with an optional " AM"/" PM".
HRESULT ParseDateText(const wchar_t* date, LONGLONG* microseconds);
// Format characters y Y M d h H m s u t and the separators " -./:".
HRESULT ParseDateWithFormat(const wchar_t* date, const wchar_t* format, LONGLONG* microseconds);
