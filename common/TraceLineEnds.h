#pragma once
// Trace text goes to the file with CR LF line ends whatever the caller wrote.

#include "Buffer.h"

// Appends length bytes of text, turning a lone LF or a lone CR into CR LF and
// keeping CR LF pairs. Fails with the buffer's allocation error (the part
// appended so far stays).
HRESULT AppendWithCrLf(CBaseBuffer& buffer, const char* text, int length);
