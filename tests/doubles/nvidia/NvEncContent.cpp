/*
 * Turns NV12 pictures into H.264 access units by unpacking each into one reusable planar buffer
 * and running that through a software encoder. Configure stores the parameters and starts a
 * sequence; Code replaces the encoder whenever an IDR picture is asked for, because a new encoder
 * makes its first picture IDR. SequenceHeader asks the encoder currently in place, so it and Code
 * answer false until Configure has created one.
 */
#include "NvEncContent.h"

#include <cstring>

#include "dispatch/CpuDispatch.h"
#include "sequence/H264VideoEncoder.h"

NvEncContent::NvEncContent() = default;
NvEncContent::~NvEncContent() = default;

bool NvEncContent::Configure(int width, int height, int profileIdc, int qp) {
    // The static's initialiser runs InitCpuDispatch once per process, on the first Configure and
    // before this class creates an encoder; the comma operator gives it a value to keep.
    static const bool dispatchReady = (InitCpuDispatch(), true);
    (void)dispatchReady;
    m_width = width;
    m_height = height;
    m_profileIdc = profileIdc;
    m_qp = qp;
    // One luma plane and two chroma planes of a quarter its size: 640x480 takes 460800 bytes.
    // Sized here once, so Code can reuse it for each picture.
    m_planar.assign(static_cast<size_t>(width) * height * 3 / 2, 0);
    return StartSequence();
}

bool NvEncContent::StartSequence() {
    m_encoder.reset(SWE::CreateH264VideoEncoder());
    if (!m_encoder) return false;
    SWE::H264EncoderParams params;
    params.width = m_width;
    params.height = m_height;
    // Rounds up to whole 16-pixel macroblocks: 1080 becomes 1088, 1280 stays 1280.
    params.aligned_width = (m_width + 15) & ~15;
    params.aligned_height = (m_height + 15) & ~15;
    params.frame_rate = 25.0f;
    params.profile_idc = m_profileIdc;
    params.level_idc = 0;
    params.entropy_coding_mode = 0;
    params.num_b_frames = 0;
    params.num_threads = 1;
    params.qp = static_cast<int8_t>(m_qp);
    // Every picture a key picture, and only the first of the sequence IDR.
    params.gop_length = 1;
    params.idr_interval = 0x7FFFFFFF;
    return m_encoder->Init(&params) == SWE::SWE_OK;
}

bool NvEncContent::Code(const uint8_t* nv12, uint32_t pitch, bool idr, std::vector<uint8_t>* accessUnit) {
    accessUnit->clear();
    // Pictures that are not IDR keep the running encoder; only an IDR request pays for a new one.
    if (!m_encoder || (idr && !StartSequence())) return false;
    // Planar 4:2:0 from NV12.
    const int w = m_width, h = m_height, cw = w / 2, ch = h / 2;
    uint8_t* y = m_planar.data();
    uint8_t* u = y + static_cast<size_t>(w) * h;
    uint8_t* v = u + static_cast<size_t>(cw) * ch;
    for (int row = 0; row < h; ++row) memcpy(y + static_cast<size_t>(row) * w, nv12 + static_cast<size_t>(row) * pitch, w);
    // Chroma starts after h rows of pitch bytes, not of w bytes, as the source rows may be padded.
    const uint8_t* uv = nv12 + static_cast<size_t>(pitch) * h;
    for (int row = 0; row < ch; ++row) {
        for (int x = 0; x < cw; ++x) {
            u[row * cw + x] = uv[static_cast<size_t>(row) * pitch + 2 * x];
            v[row * cw + x] = uv[static_cast<size_t>(row) * pitch + 2 * x + 1];
        }
    }
    SWE::VideoData picture;
    picture.SetInfo(w, h, 0);
    picture.m_Pitches[0] = w;
    picture.m_Pitches[1] = picture.m_Pitches[2] = cw;
    picture.SetBufferPointer(m_planar.data(), static_cast<uint32_t>(m_planar.size()));
    picture.m_Planes[1] = u;
    picture.m_Planes[2] = v;

    SWE::H264EncoderFrame* frame = nullptr;
    if (m_encoder->AcquireInputFrame(&picture, &frame) != 0 || !frame) return false;
    SWE::MarkInputFrameQueued(frame);
    // Two bytes per pixel plus 64 KiB, more than the 1.5 bytes per pixel of the raw picture.
    SWE::MediaData unit(static_cast<uint32_t>(w) * h * 2 + 65536);
    if (!unit.GetBufferPointer()) return false;
    unit.SetDataSize(0);
    const SWE::Status status = m_encoder->GetFrame(frame, &unit);
    if (status != SWE::SWE_OK || unit.GetDataSize() == 0) return false;
    accessUnit->assign(unit.GetDataPointer(), unit.GetDataPointer() + unit.GetDataSize());
    return true;
}

bool NvEncContent::SequenceHeader(std::vector<uint8_t>* header) {
    header->clear();
    if (!m_encoder) return false;
    SWE::MediaData data(4096);
    if (m_encoder->GetSequenceHeader(&data, false) != SWE::SWE_OK) return false;
    header->assign(data.GetDataPointer(), data.GetDataPointer() + data.GetDataSize());
    return true;
}
