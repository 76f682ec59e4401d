#pragma once
#include "sequence/ReconstructionHook.h"

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace SweHost {

// Writes reconstructed pictures as raw 4:2:0 in display order although they
// arrive in coding order: a picture waits until all earlier ones are written.
class ReconWriter {
 public:
  explicit ReconWriter(std::FILE* out) : m_Out(out) {}

  // The hook the encoder calls.
  static void OnPicture(void* context, const SWE::ReconstructedPicture& picture);

  // false once a picture was repeated or a write failed.
  bool Ok() const { return m_Error.empty(); }
  const std::string& Error() const { return m_Error; }
  int32_t Written() const { return m_Next; }
  // Pictures held back waiting for an earlier one.
  size_t Pending() const { return m_Pending.size(); }

 private:
  void Add(const SWE::ReconstructedPicture& picture);
  void Write(const std::vector<uint8_t>& samples);

  std::FILE* m_Out;
  int32_t m_Next = 0;
  std::map<int32_t, std::vector<uint8_t>> m_Pending;
  std::string m_Error;
};

}  // namespace SweHost
