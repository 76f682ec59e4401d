#pragma once
// A PNG file of a 24-bit picture, written without compression (stored deflate
// blocks) so that it needs no library: screenshots for people to look at.
#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

uint32_t Crc32(const uint8_t* data, size_t length, uint32_t crc = 0);
uint32_t Adler32(const uint8_t* data, size_t length);

// `rgb` holds height rows of width pixels, red, green, blue, top row first.
std::vector<uint8_t> EncodePng(int width, int height, const std::vector<uint8_t>& rgb);
bool WritePng(const std::wstring& path, int width, int height, const std::vector<uint8_t>& rgb);

}  // namespace testsupport
