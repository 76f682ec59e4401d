/*
 * Checks the run-time type tests, the encoder's default settings and the bookkeeping of media
 * buffers. A class is named by its ClassId function or by the text such a function returns, and an
 * object matches its own class and its bases. MediaData keeps a data pointer and a size within a
 * buffer; VideoData lays planes and pitches over one, the caller's through Init or its own through
 * Alloc. Each test builds its own objects, so their order does not matter.
 */
#include "sequence/H264EncoderParams.h"
#include "sequence/MediaData.h"

#include <gtest/gtest.h>

#include <vector>

using namespace SWE;

namespace {
// These functions belong to no class, so a match can come only from the text they return.
const char* ForeignMediaData() { return "MediaData"; }
const char* ForeignMedia() { return "Media"; }
const char* ForeignVideoEncoderParams() { return "VideoEncoderParams"; }
const char* ForeignVideoData() { return "VideoData"; }
}  // namespace

TEST(ClassIds, VideoDataCasts) {
  VideoData video;
  MediaData media;
  EXPECT_TRUE(video.IsKindOf(&VideoData::ClassId));
  EXPECT_TRUE(video.IsKindOf(&MediaData::ClassId));
  EXPECT_FALSE(video.IsKindOf(&SimpleArray<MediaData::sPacketBuffer>::ClassId));
  EXPECT_TRUE(video.IsKindOfByName(&ForeignMediaData));
  // "Media" is just the start of "MediaData": names must match whole.
  EXPECT_FALSE(video.IsKindOfByName(&ForeignMedia));
  // The object is a plain MediaData, so the downcast gives null.
  EXPECT_EQ(DynamicCast<VideoData>(static_cast<MediaData*>(&media)), nullptr);
  EXPECT_EQ(DynamicCast<VideoData>(static_cast<MediaData*>(nullptr)), nullptr);
  EXPECT_EQ(DynamicCast<MediaData>(static_cast<MediaData*>(&video)), &video);
}

TEST(ClassIds, ParameterRecordCasts) {
  H264EncoderParams params;
  EXPECT_TRUE(params.IsKindOf(&H264EncoderParams::ClassId));
  EXPECT_TRUE(params.IsKindOf(&VideoEncoderParams::ClassId));
  EXPECT_TRUE(params.IsKindOf(&BaseCodecParams::ClassId));
  EXPECT_FALSE(params.IsKindOf(&VideoData::ClassId));
  EXPECT_TRUE(params.IsKindOfByName(&ForeignVideoEncoderParams));
  EXPECT_FALSE(params.IsKindOfByName(&ForeignVideoData));
  BaseCodecParams base;
  EXPECT_FALSE(base.IsKindOf(&VideoEncoderParams::ClassId));
  EXPECT_FALSE(base.IsKindOfByName(&VideoEncoderParams::ClassId));
}

TEST(EncoderParams, Defaults) {
  H264EncoderParams p;
  EXPECT_EQ(p.num_threads, 1);
  EXPECT_EQ(p.quality_measure, 51);
  EXPECT_EQ(p.chroma_format_idc, 1);
  // 30 and 2.0 are exact in binary, so plain equality works for the floating-point fields.
  EXPECT_EQ(p.frame_rate, 30.0f);
  EXPECT_EQ(p.num_b_frames, 1);
  EXPECT_EQ(p.num_ref_frames, 2);
  EXPECT_EQ(p.level_idc, 41);
  EXPECT_EQ(p.qp, 25);
  EXPECT_EQ(p.qp_i, 12);
  EXPECT_EQ(p.qp_b, 38);
  EXPECT_EQ(p.num_slices, 1);
  EXPECT_EQ(p.disable_deblocking_filter_idc, 1);
  EXPECT_EQ(p.me_method, 3);
  EXPECT_EQ(p.me_subpel_level, 1);
  EXPECT_EQ(p.search_range_x, 4);
  EXPECT_EQ(p.direct_spatial_mv_pred_flag, 1);
  EXPECT_EQ(p.profile_idc, 77);
  EXPECT_EQ(p.key_frame_mode, 1);
  EXPECT_EQ(p.i_qp_from_p, 2);
  EXPECT_EQ(p.b_qp_from_p, 2);
  EXPECT_EQ(p.max_rtp_payload, 1120);
  EXPECT_EQ(p.sar_width, 1);
  EXPECT_EQ(p.rc_max_target_ratio, 2.0);
}

TEST(MediaData, DataSizeAndPointerMoves) {
  MediaData data(100);
  ASSERT_NE(data.GetBufferPointer(), nullptr);
  EXPECT_EQ(data.GetBufferSize(), 100u);
  EXPECT_EQ(data.GetDataSize(), 0u);
  EXPECT_EQ(data.SetDataSize(100), SWE_OK);
  EXPECT_EQ(data.SetDataSize(101), SWE_OPERATION_FAILED);
  EXPECT_EQ(data.MoveDataPointer(40), SWE_OK);
  EXPECT_EQ(data.GetDataSize(), 60u);
  // Moving by 40 leaves 100 - 40 = 60 bytes up to the buffer's end, so 61 is refused.
  EXPECT_EQ(data.SetDataSize(61), SWE_OPERATION_FAILED);
  EXPECT_EQ(data.MoveDataPointer(-40), SWE_OK);
  EXPECT_EQ(data.GetDataPointer(), data.GetBufferPointer());
  EXPECT_EQ(data.GetDataSize(), 100u);
  EXPECT_EQ(data.MoveDataPointer(-1), SWE_OPERATION_FAILED);
  MediaData empty;
  // Without a buffer even size 0 is an error.
  EXPECT_EQ(empty.SetDataSize(0), SWE_NULL_POINTER);
}

TEST(MediaData, ForeignBufferAndTimes) {
  // Declared before `data`, so the storage outlives the object that points to it.
  std::vector<uint8_t> foreign(32);
  MediaData data(10);
  data.SetTime(5.0, 6.0);
  EXPECT_EQ(data.SetBufferPointer(foreign.data(), 32), SWE_OK);  // the owned buffer is freed
  EXPECT_EQ(data.m_bOwnBuffer, 0);
  EXPECT_EQ(data.GetDataSize(), 32u);
  data.Reset();
  EXPECT_EQ(data.GetStartTime(), 5.0);
}

TEST(VideoData, FormatTable) {
  std::vector<uint8_t> buffer(55296);
  VideoData video;
  ASSERT_EQ(video.Init(176, 144, 0, buffer.data()), SWE_OK);
  EXPECT_EQ(video.m_Pitches[0], 256);
  EXPECT_EQ(video.m_Pitches[1], 128);
  EXPECT_EQ(video.m_Pitches[2], 128);
  EXPECT_EQ(video.GetBufferSize(), 55296u);
  // Luma takes 256 * 144 = 36864 bytes and each chroma plane 128 * 72 = 9216, so the third plane
  // starts at 46080 and the total is 55296.
  EXPECT_EQ(video.m_Planes[1] - buffer.data(), 36864);
  EXPECT_EQ(video.m_Planes[2] - buffer.data(), 46080);
  EXPECT_EQ(GetVideoBufferSize(144, 7, 176), 256u * 144 * 4);
  for (int32_t format : {4, 8, 9, 10, 16}) {
    VideoData other;
    EXPECT_EQ(other.Init(176, 144, format, nullptr), SWE_INVALID_PARAMS) << format;
    EXPECT_EQ(other.Alloc(176, 144, format), SWE_ALLOC_FAILED) << format;
  }
  VideoData owned;
  EXPECT_EQ(owned.Alloc(64, 32, 6), SWE_OK);
  EXPECT_EQ(owned.m_bOwnBuffer, 1);
  // Format 6 keeps all 32 rows in chroma: luma at pitch 128, then one chroma plane at pitch 64.
  EXPECT_EQ(owned.m_Planes[2] - owned.m_Planes[0], 128 * 32 + 64 * 32);
}
