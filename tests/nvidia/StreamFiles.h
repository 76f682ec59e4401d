#pragma once
// Files for ffmpeg: writing a stream, and length-prefixed NAL units read
// back into Annex B.

#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

inline bool WriteFile(const std::string& path, const std::vector<BYTE>& bytes) {
    FILE* file = fopen(path.c_str(), "wb");
    if (!file) return false;
    const bool written = fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    return fclose(file) == 0 && written;
}

// False for a truncated or empty unit.
inline bool LengthPrefixedToAnnexB(const std::vector<BYTE>& in, std::vector<BYTE>* out) {
    size_t i = 0;
    while (i < in.size()) {
        if (in.size() - i < 4) return false;
        const size_t n = (size_t(in[i]) << 24) | (size_t(in[i + 1]) << 16) | (size_t(in[i + 2]) << 8) | in[i + 3];
        i += 4;
        if (n == 0 || n > in.size() - i) return false;
        out->insert(out->end(), {0, 0, 0, 1});
        out->insert(out->end(), in.begin() + i, in.begin() + i + n);
        i += n;
    }
    return true;
}
