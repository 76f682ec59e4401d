#pragma once
#include <cstddef>
#include <cstdint>
#include <istream>
#include <memory>
#include <string>
#include <vector>

namespace SweHost {

// What the stream header of a .y4m file says.
struct Y4mHeader {
  int32_t width = 0;
  int32_t height = 0;
  int32_t rateNum = 25;     // F (25:1 when absent)
  int32_t rateDen = 1;
  int32_t aspectNum = 0;    // A (0:0 when unknown)
  int32_t aspectDen = 0;
  char interlace = '?';     // I: p, t, b, m or ?
  std::string colourSpace = "420jpeg";  // C; every accepted value is 8-bit 4:2:0
};

enum class FrameResult { Frame, End, Error };

// Where a caller wants one plane of a frame: the first of its rows, their
// pitch, and how many rows and bytes of each row it keeps (the rest is read
// and dropped).
struct PlaneRows {
  uint8_t* first = nullptr;
  ptrdiff_t pitch = 0;
  size_t rowBytes = 0;
  size_t rows = 0;
};

// Reads 8-bit 4:2:0 .y4m streams: the header, then one frame at a time.
class Y4mReader {
 public:
  explicit Y4mReader(std::istream& in) : m_In(in) {}

  // Parses the stream header; false with a message for a malformed one.
  bool ReadHeader(std::string* error);
  const Y4mHeader& Header() const { return m_Header; }

  // Bytes of one frame: Y, then Cb and Cr of ((W+1)/2) x ((H+1)/2).
  size_t FrameBytes() const;
  // The next frame's planes into planes (resized to FrameBytes()); End at a
  // clean end of the stream, Error with a message otherwise.
  FrameResult ReadFrame(std::vector<uint8_t>* planes, std::string* error);
  // The same in two steps, for a caller that takes the samples straight into
  // rows of its own: the frame's marker line (End at a clean end of the
  // stream), then its planes Y, Cb, Cr into planes (false with ReadFrame's
  // message for a truncated frame).
  FrameResult ReadFrameMarker(std::string* error);
  bool ReadFrameInto(const PlaneRows (&planes)[3], std::string* error);

 private:
  bool ReadLine(std::string* line, size_t limit);
  std::string TruncatedText(size_t got) const;

  std::istream& m_In;
  Y4mHeader m_Header;
  int32_t m_FramesRead = 0;
  // ReadFrameInto's pieces of whole rows: small enough to stay in the
  // processor's cache between the read and the copy into place.
  std::vector<uint8_t> m_Piece;
};

// An opened .y4m file with its header read; null with a message when the
// file cannot be opened or its header is malformed.
struct Y4mFile {
  std::unique_ptr<std::istream> stream;
  std::unique_ptr<Y4mReader> reader;
};
bool OpenY4mFile(const std::string& path, Y4mFile* file, std::string* error);

}  // namespace SweHost
