/*
 * Sorts pictures into display order through a map keyed by display index: Add copies a picture in,
 * then writes those whose turn has come.
 */
#include "ReconWriter.h"

#include <cstddef>

namespace SweHost {

void ReconWriter::OnPicture(void* context, const SWE::ReconstructedPicture& picture) {
  static_cast<ReconWriter*>(context)->Add(picture);
}

void ReconWriter::Add(const SWE::ReconstructedPicture& pic) {
  if (!Ok()) return;
  if (pic.displayIndex < m_Next || m_Pending.count(pic.displayIndex) != 0) {
    m_Error = "reconstructed picture " + std::to_string(pic.displayIndex) + " arrived twice";
    return;
  }
  // The planes live only during the call: keep a copy.
  std::vector<uint8_t> samples;
  for (int p = 0; p < 3; ++p) {
    // Chroma sizes round up: a 5x5 picture has 3x3 chroma planes.
    const int32_t w = p ? (pic.width + 1) / 2 : pic.width, h = p ? (pic.height + 1) / 2 : pic.height;
    for (int32_t y = 0; y < h; ++y) {
      const uint8_t* row = pic.planes[p] + static_cast<ptrdiff_t>(y) * pic.pitches[p];
      samples.insert(samples.end(), row, row + w);
    }
  }
  m_Pending.emplace(pic.displayIndex, std::move(samples));
  // If 2 arrives after 0, it waits in the map; when 1 arrives, both are written and m_Next becomes
  // 3.
  for (auto it = m_Pending.begin(); it != m_Pending.end() && it->first == m_Next; it = m_Pending.erase(it)) {
    Write(it->second);
    ++m_Next;
  }
}

void ReconWriter::Write(const std::vector<uint8_t>& samples) {
  if (std::fwrite(samples.data(), 1, samples.size(), m_Out) != samples.size())
    m_Error = "cannot write the reconstructed pictures";
}

}  // namespace SweHost
