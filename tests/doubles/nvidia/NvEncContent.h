#pragma once
// The pictures of the NVENC double, coded by our software encoder so that
// the streams the engine delivers decode: every picture is intra coded, IDR
// pictures start a fresh sequence, the others are I pictures that are not
// IDR. Output is Annex B: SPS and PPS before IDR slices, no delimiter.

#include <cstdint>
#include <memory>
#include <vector>

namespace SWE {
class H264VideoEncoder;
}

class NvEncContent {
public:
    NvEncContent();
    ~NvEncContent();
    NvEncContent(const NvEncContent&) = delete;
    NvEncContent& operator=(const NvEncContent&) = delete;

    // Coded size, profile_idc (66 or 77) and QP; false when the encoder
    // refuses them.
    bool Configure(int width, int height, int profileIdc, int qp);
    // Codes one NV12 picture (luma rows, then height / 2 interleaved chroma
    // rows, all of the given pitch).
    bool Code(const uint8_t* nv12, uint32_t pitch, bool idr, std::vector<uint8_t>* accessUnit);
    // SPS and PPS behind start codes.
    bool SequenceHeader(std::vector<uint8_t>* header);

private:
    bool StartSequence();

    int m_width = 0;
    int m_height = 0;
    int m_profileIdc = 77;
    int m_qp = 26;
    std::unique_ptr<SWE::H264VideoEncoder> m_encoder;
    std::vector<uint8_t> m_planar;  // the picture as planar 4:2:0
};
