// Converts one raw input picture with the engine frame's input conversion and
// compares the picture with a planar 4:2:0 reference (ffmpeg's conversion of
// the same picture); prints the largest difference of each plane.
//   ConvertSample <RGB24|RGB32|YUY2|UYVY|I420|YV12|NV12> <width> <signed height> <input> <reference> <tolerance>
// Exit code 0 when every sample is within the tolerance.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ConversionFixture.h"

using namespace conversiontest;

namespace {

// Takes the size from the position at the end of the file, then rewinds and reads it in one call.
// Binary mode keeps that size equal to the bytes read; a short read returns false with the vector
// already resized.
bool ReadFile(const char* path, Bytes* bytes) {
    FILE* file = fopen(path, "rb");
    if (!file) return false;
    fseek(file, 0, SEEK_END);
    bytes->resize(static_cast<size_t>(ftell(file)));
    fseek(file, 0, SEEK_SET);
    const bool read = fread(bytes->data(), 1, bytes->size(), file) == bytes->size();
    fclose(file);
    return read;
}

// The match is exact and case-sensitive; INPUT_UNKNOWN makes main stop with exit code 2.
LONG FormatNamed(const std::string& name) {
    const struct {
        const char* name;
        LONG format;
    } formats[] = {{"RGB24", INPUT_RGB24}, {"RGB32", INPUT_RGB32}, {"YUY2", INPUT_YUY2}, {"UYVY", INPUT_UYVY},
                   {"I420", INPUT_I420},   {"YV12", INPUT_YV12},   {"NV12", INPUT_NV12}};
    for (const auto& f : formats)
        if (name == f.name) return f.format;
    return INPUT_UNKNOWN;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 7) {
        fprintf(stderr, "usage: ConvertSample format width signed-height input reference tolerance\n");
        return 2;
    }
    const LONG format = FormatNamed(argv[1]);
    // The sign of the height matters only to the conversion setup, so h carries the magnitude for
    // sizes and loops.
    const LONG w = atol(argv[2]), signedHeight = atol(argv[3]), h = signedHeight < 0 ? -signedHeight : signedHeight;
    const int tolerance = atoi(argv[6]);
    Bytes input, reference;
    if (format == INPUT_UNKNOWN || !ReadFile(argv[4], &input) || !ReadFile(argv[5], &reference)) {
        fprintf(stderr, "ConvertSample: bad format or unreadable files\n");
        return 2;
    }
    // The comparison loops index the reference without further checks, so its size must match
    // here: 6x4 needs 36 bytes.
    if (input.size() != InputFrameBytes(format, w, h) || reference.size() != size_t(w * h * 3 / 2)) {
        fprintf(stderr, "ConvertSample: input of %u bytes, reference of %u bytes\n", unsigned(input.size()),
                unsigned(reference.size()));
        return 2;
    }
    WorkPicture picture(format, w, signedHeight);
    if (picture.Convert(input.data()) != 1) return 1;
    int largest[3] = {0, 0, 0};
    const BYTE* refY = reference.data();
    // The reference is packed at the real width, while the converted picture has rows of the
    // aligned width. For 6x4, refU starts at byte 24 and refV at 30, but the converted rows are 16
    // samples apart; hence the accessors on one side and plain indexing on the other.
    const BYTE* refU = refY + w * h;
    const BYTE* refV = refU + (w / 2) * (h / 2);
    for (LONG y = 0; y < h; ++y)
        for (LONG x = 0; x < w; ++x) largest[0] = std::max(largest[0], abs(picture.Y(x, y) - refY[y * w + x]));
    for (LONG y = 0; y < h / 2; ++y)
        for (LONG x = 0; x < w / 2; ++x) {
            largest[1] = std::max(largest[1], abs(picture.U(x, y) - refU[y * (w / 2) + x]));
            largest[2] = std::max(largest[2], abs(picture.V(x, y) - refV[y * (w / 2) + x]));
        }
    printf("%s: largest differences Y %d, U %d, V %d\n", argv[1], largest[0], largest[1], largest[2]);
    // One tolerance covers all three planes, and 0 demands an exact match. Exit code 1 also stands
    // for a conversion that did not return 1.
    return largest[0] <= tolerance && largest[1] <= tolerance && largest[2] <= tolerance ? 0 : 1;
}
