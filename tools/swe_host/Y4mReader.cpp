/*
 * Parses a .y4m stream front to back from one istream: the stream header once, then for each
 * picture a marker line and its Y, Cb and Cr samples. ReadHeader has to succeed first, because its
 * width and height size the later reads. ReadFrame takes marker and samples in one call into a
 * packed vector, while a caller with rows of its own calls ReadFrameMarker and then ReadFrameInto.
 * Both ways advance the same stream position and the same frame count, which names the frame in
 * messages.
 */
#include "Y4mReader.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <emmintrin.h>

namespace SweHost {

namespace {

// Large enough for any real picture, small enough that a hostile header
// cannot make the reader allocate gigabytes.
constexpr int32_t kMaxDimension = 16384;
// Bounds what ReadLine stores, so that input without line feeds is not gathered whole into memory.
constexpr size_t kMaxHeaderLine = 4096;
// Bytes of rows read at once by ReadFrameInto (at least one row).
constexpr size_t kPieceBytes = 128 * 1024;
const char kSignature[] = "YUV4MPEG2";

// Takes plain decimal digits only: a sign, a blank or an empty text fails, and *value is then left
// as it was.
bool ParseInt(const std::string& text, int32_t* value) {
  // Ten digits are enough for 2147483647, the largest int32_t.
  if (text.empty() || text.size() > 10) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  const long v = std::strtol(text.c_str(), nullptr, 10);
  if (v > 0x7fffffffL) return false;
  *value = static_cast<int32_t>(v);
  return true;
}

// "30000:1001" gives 30000 and 1001. A second colon fails, as ParseInt takes digits only. Zeros
// pass here: ReadHeader refuses them for the rate but lets an aspect of 0:0 through. *num may
// already be set when the part after the colon fails.
bool ParseRatio(const std::string& text, int32_t* num, int32_t* den) {
  const size_t colon = text.find(':');
  return colon != std::string::npos && ParseInt(text.substr(0, colon), num) && ParseInt(text.substr(colon + 1), den);
}

// Compares whole names, so longer ones such as "420p10" are refused: FrameBytes counts one byte a
// sample.
bool IsAccepted420(const std::string& c) {
  return c == "420" || c == "420jpeg" || c == "420paldv" || c == "420mpeg2";
}

// A row into the caller's frame with stores that pass the caches by: the
// frame is coded a picture later, on other processors, and a cached store
// would first read each line of it from memory (a 1080p frame's copies on
// one processor alone: 0.43 -> 0.19 ms). The caller fences before the frame
// leaves its thread.
void CopyRowPastTheCaches(uint8_t* to, const uint8_t* from, size_t bytes) {
  // Bytes up to the next 16-byte boundary, which the streaming stores require of their target: an
  // address ending in hex 5 gives 11, an aligned one 0 through the outer mask.
  const size_t head = (16 - (reinterpret_cast<uintptr_t>(to) & 15)) & 15;
  // Also makes sure that the head copy below cannot run past a short row.
  if (bytes < head + 64) {
    std::memcpy(to, from, bytes);
    return;
  }
  if (head != 0) std::memcpy(to, from, head);
  size_t i = head;
  // A line's four stores a step: half the instructions a byte of one store
  // a step (the loop's own count and test), and the same stores.
  for (; i + 64 <= bytes; i += 64) {
    // Only the target is aligned by the head; the source may lie at any offset, hence the
    // unaligned loads.
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i + 16));
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i + 32));
    const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i + 48));
    _mm_stream_si128(reinterpret_cast<__m128i*>(to + i), a);
    _mm_stream_si128(reinterpret_cast<__m128i*>(to + i + 16), b);
    _mm_stream_si128(reinterpret_cast<__m128i*>(to + i + 32), c);
    _mm_stream_si128(reinterpret_cast<__m128i*>(to + i + 48), d);
  }
  // With 1000 bytes and a head of 11, the loop above stops at 971, this one at 987, and the last
  // 13 bytes are copied plainly.
  for (; i + 16 <= bytes; i += 16)
    _mm_stream_si128(reinterpret_cast<__m128i*>(to + i), _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i)));
  if (i < bytes) std::memcpy(to + i, from + i, bytes - i);
}

}  // namespace

// True only when a line feed ended the line; it is consumed but not stored. After false, at the
// end of the stream or past the limit, the line still holds what was read, which the callers
// examine.
bool Y4mReader::ReadLine(std::string* line, size_t limit) {
  line->clear();
  char c;
  while (m_In.get(c)) {
    if (c == '\n') return true;
    if (line->size() >= limit) return false;
    line->push_back(c);
  }
  return false;
}

bool Y4mReader::ReadHeader(std::string* error) {
  std::string line;
  const bool complete = ReadLine(&line, kMaxHeaderLine);
  // Judged before completeness, so that a foreign file without line feeds is reported as not being
  // .y4m. The second test refuses a longer word that merely begins with the signature.
  if (line.compare(0, sizeof(kSignature) - 1, kSignature) != 0 ||
      (line.size() > sizeof(kSignature) - 1 && line[sizeof(kSignature) - 1] != ' ')) {
    *error = "not a .y4m file: it does not start with \"YUV4MPEG2\"";
    return false;
  }
  if (!complete) {
    *error = "the .y4m stream header is not ended by a line feed";
    return false;
  }
  bool haveW = false, haveH = false;
  std::istringstream fields(line.substr(sizeof(kSignature) - 1));
  std::string field;
  // Extraction skips runs of blanks and never yields an empty field, so field[0] exists.
  while (fields >> field) {
    const char tag = field[0];
    const std::string value = field.substr(1);
    bool ok = true;
    switch (tag) {
      case 'W': ok = haveW = ParseInt(value, &m_Header.width); break;
      case 'H': ok = haveH = ParseInt(value, &m_Header.height); break;
      case 'F': ok = ParseRatio(value, &m_Header.rateNum, &m_Header.rateDen) && m_Header.rateNum > 0 && m_Header.rateDen > 0; break;
      case 'A': ok = ParseRatio(value, &m_Header.aspectNum, &m_Header.aspectDen); break;
      case 'I': ok = value.size() == 1 && std::string("ptbm?").find(value[0]) != std::string::npos;
        if (ok) m_Header.interlace = value[0];
        break;
      case 'C':
        if (!IsAccepted420(value)) {
          *error = "unsupported colour space 'C" + value + "': only 8-bit 4:2:0 (420, 420jpeg, 420paldv, 420mpeg2) is read";
          return false;
        }
        m_Header.colourSpace = value;
        break;
      case 'X': break;  // application extensions carry nothing for us
      default:
        *error = "unknown field '" + field + "' in the .y4m stream header";
        return false;
    }
    if (!ok) {
      *error = "malformed field '" + field + "' in the .y4m stream header";
      return false;
    }
  }
  if (!haveW || !haveH) {
    *error = "the .y4m stream header gives no picture size (W and H)";
    return false;
  }
  // Checked before any size is computed from it: the largest picture takes 402653184 bytes, and a
  // width of at least 1 keeps ReadFrameInto's division by the row size valid.
  if (m_Header.width < 1 || m_Header.height < 1 || m_Header.width > kMaxDimension || m_Header.height > kMaxDimension) {
    *error = "picture size " + std::to_string(m_Header.width) + "x" + std::to_string(m_Header.height) +
             " is outside 1..16384";
    return false;
  }
  return true;
}

// Chroma rounds up: 5x3 takes 15 + 2 * 3 * 2 = 27 bytes.
size_t Y4mReader::FrameBytes() const {
  const size_t w = static_cast<size_t>(m_Header.width), h = static_cast<size_t>(m_Header.height);
  return w * h + 2 * ((w + 1) / 2) * ((h + 1) / 2);
}

std::string Y4mReader::TruncatedText(size_t got) const {
  return "frame " + std::to_string(m_FramesRead) + " is truncated: " + std::to_string(got) + " of " +
         std::to_string(FrameBytes()) + " bytes";
}

FrameResult Y4mReader::ReadFrameMarker(std::string* error) {
  const std::string which = "frame " + std::to_string(m_FramesRead);
  // Peeking consumes nothing, so a stream ending exactly between frames is told apart from one
  // ending inside a marker line.
  if (m_In.peek() == std::char_traits<char>::eof()) return FrameResult::End;
  std::string line;
  const bool complete = ReadLine(&line, kMaxHeaderLine);
  // Parameters after "FRAME" and a blank are accepted and ignored.
  if (line.compare(0, 5, "FRAME") != 0 || (line.size() > 5 && line[5] != ' ')) {
    *error = which + " does not start with the marker \"FRAME\"";
    return FrameResult::Error;
  }
  if (!complete) {
    *error = which + " is truncated (its header line has no line feed)";
    return FrameResult::Error;
  }
  return FrameResult::Frame;
}

FrameResult Y4mReader::ReadFrame(std::vector<uint8_t>* planes, std::string* error) {
  const FrameResult marker = ReadFrameMarker(error);
  if (marker != FrameResult::Frame) return marker;
  planes->resize(FrameBytes());
  m_In.read(reinterpret_cast<char*>(planes->data()), static_cast<std::streamsize>(planes->size()));
  const size_t got = static_cast<size_t>(m_In.gcount());
  if (got != planes->size()) {
    *error = TruncatedText(got);
    return FrameResult::Error;
  }
  // Counted only once complete, so messages give the zero-based index of the frame being read.
  ++m_FramesRead;
  return FrameResult::Frame;
}

bool Y4mReader::ReadFrameInto(const PlaneRows (&planes)[3], std::string* error) {
  const size_t w = static_cast<size_t>(m_Header.width), h = static_cast<size_t>(m_Header.height);
  const size_t rowBytes[3] = {w, (w + 1) / 2, (w + 1) / 2};
  const size_t rows[3] = {h, (h + 1) / 2, (h + 1) / 2};
  // A whole frame read at once would pass through a buffer far larger than
  // the caches, and its copy into place would read it back from memory.
  m_Piece.resize(kPieceBytes > w ? kPieceBytes : w);
  size_t got = 0;
  for (int c = 0; c < 3; ++c) {
    const PlaneRows& to = planes[c];
    // At 1920x1080 a piece holds 68 luma rows, so the plane takes 15 full pieces and one of 60
    // rows. The buffer is never smaller than a row, so this is at least 1 and the loop advances.
    const size_t perPiece = m_Piece.size() / rowBytes[c];
    // The stream is consumed by its own row size, whatever the caller keeps: at width 5 a chroma
    // row has 3 bytes, of which a caller asking for 2 gets the first 2.
    const size_t kept = to.rowBytes < rowBytes[c] ? to.rowBytes : rowBytes[c];
    for (size_t r = 0; r < rows[c]; r += perPiece) {
      const size_t n = rows[c] - r < perPiece ? rows[c] - r : perPiece;
      m_In.read(reinterpret_cast<char*>(m_Piece.data()), static_cast<std::streamsize>(n * rowBytes[c]));
      got += static_cast<size_t>(m_In.gcount());
      if (static_cast<size_t>(m_In.gcount()) != n * rowBytes[c]) {
        *error = TruncatedText(got);
        return false;
      }
      // Rows beyond the caller's count are read but not copied, which keeps the stream at the
      // right place for the next plane. The row offset is computed signed, as pitch is.
      for (size_t i = 0; i < n && r + i < to.rows; ++i)
        CopyRowPastTheCaches(to.first + static_cast<ptrdiff_t>(r + i) * to.pitch, m_Piece.data() + i * rowBytes[c],
                             kept);
    }
  }
  _mm_sfence();  // the streaming stores are weakly ordered
  ++m_FramesRead;
  return true;
}

bool OpenY4mFile(const std::string& path, Y4mFile* file, std::string* error) {
  // On the heap because the reader keeps a reference to it, which stays valid when the pointer
  // moves into *file.
  auto stream = std::make_unique<std::ifstream>(path, std::ios::binary);
  if (!stream->is_open()) {
    *error = "cannot open input file '" + path + "'";
    return false;
  }
  auto reader = std::make_unique<Y4mReader>(*stream);
  std::string why;
  if (!reader->ReadHeader(&why)) {
    *error = path + ": " + why;
    return false;
  }
  // Reached only with a valid header, so a failure leaves *file untouched.
  file->stream = std::move(stream);
  file->reader = std::move(reader);
  return true;
}

}  // namespace SweHost
