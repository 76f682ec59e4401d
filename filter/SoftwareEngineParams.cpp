// The software engine's parameters from the settings record: the system's
// defaults, then the settings with the rules of each output format.
#include <cmath>

#include "RtpClock.h"
#include "SoftwareEngine.h"

namespace {

// Falls back to 1 when the system reports no processors, so the count can serve directly as a
// thread and slice number.
LONG ProcessorCount() {
    SYSTEM_INFO info = {};
    GetSystemInfo(&info);
    return info.dwNumberOfProcessors > 0 ? static_cast<LONG>(info.dwNumberOfProcessors) : 1;
}

LONG Smaller(LONG a, LONG b) { return a < b ? a : b; }
LONG Larger(LONG a, LONG b) { return a > b ? a : b; }

// The constant-rate control of the iPod format under rate control.
void SetConstantRateControl(SWE::H264EncoderParams* p, int32_t maxQp, int32_t minQp, int32_t maxQpI) {
    p->rc_max_qp = maxQp;
    p->rc_min_qp = minQp;
    p->rc_mb_qp_range = 1;
    p->rc_max_qp_i = maxQpI;
    p->rc_gop_length = 0;
    p->rc_min_target_ratio = 0.1;
    p->rc_max_target_ratio = 5.0;
    p->rc_i_target_scale = 2.0;
}

// Integer division truncating toward zero, in 64 bits so that no rate
// overflows on the way.
int32_t Percent(int32_t value, int percent) { return static_cast<int32_t>(static_cast<int64_t>(value) * percent / 100); }

// Scales the four rates in place and leaves max_bit_rate alone. A rate of 1000000 at 93 percent
// becomes 930000, and a rate of 0 stays 0. Under rate control ApplySettings writes all four from
// BitRate first, so a repeated call does not scale twice.
void ScaleBitRates(SWE::H264EncoderParams* p, int percent) {
    p->bit_rate = Percent(p->bit_rate, percent);
    p->bit_rate_i = Percent(p->bit_rate_i, percent);
    p->bit_rate_b = Percent(p->bit_rate_b, percent);
    p->stream_bit_rate = Percent(p->stream_bit_rate, percent);
}

}  // namespace

// Fills the record that ApplySettings later refines. The search options, chroma format and bit
// depths are not touched there, so they keep the values given here, and this has to run first.
int SoftwareEngine::SetDefaultParams() {
    SWE::H264EncoderParams& p = *m_pParams;
    p.width = p.height = p.aligned_width = p.aligned_height = 0;
    p.frame_count_limit = p.coded_frames = 0;
    p.stream_bit_rate = 0;
    p.stream_frame_rate = 0.0;
    p.num_threads = 1;
    p.chroma_format_idc = 1;
    p.frame_rate = 30.0f;
    p.coding_structure = 0;
    p.num_b_frames = 2;
    p.b_frame_is_reference = 0;
    p.num_ref_frames = 3;
    p.b_frame_wait_refs = 1;
    p.level_idc = 0;
    p.b_qp_from_p = 0;
    p.qp_b = 28;
    p.bit_rate_b = 109390;
    p.num_slices = 1;
    p.keep_pattern_at_key = 0;
    p.b_as_p_once = 0;
    p.disable_deblocking_filter_idc = 0;
    // The ten search options: deblocking offsets -1 and 2, search method 3,
    // sub-sample level 1, a range of 23 x 15, three switches off.
    p.slice_alpha_c0_offset_div2 = -1;
    p.slice_beta_offset_div2 = 2;
    p.me_method = 3;
    p.me_subpel_level = 1;
    p.search_range_x = 23;
    p.search_range_y = 15;
    p.reserved_switch_1 = 0;
    p.reserved_switch_2 = 0;
    p.weighted_bipred_implicit = 0;
    p.direct_spatial_mv_pred_flag = 0;
    p.direct_8x8_inference = 1;
    p.entropy_coding_mode = 0;
    p.cabac_init_idc = 0;
    p.coded_width = p.coded_height = 0;
    p.rate_control_mode = 0;
    p.qp = 28;
    p.bit_rate = 109390;
    p.gop_length = 40;
    p.idr_interval = 1;
    p.i_qp_from_p = 0;
    p.qp_i = 26;
    p.bit_rate_i = 109390;
    p.intra_mb_buffer = 1;
    // 77 is the Main profile. The default case of ApplySettings leaves it standing unless a High
    // format is chosen.
    p.profile_idc = 77;
    p.transform_8x8_mode = 0;
    p.scaling_matrix = 0;
    p.alpha_incr_flag = 0;
    p.alpha_opaque_value = 0;
    p.alpha_transparent_value = 0;
    p.bit_depth_aux = p.bit_depth_luma = p.bit_depth_chroma = 8;
    p.nal_prefix_mode = 0;
    p.frame_size_margin = 0;
    p.rtp_payload_type = 97;
    LARGE_INTEGER counter = {}, frequency = {};
    QueryPerformanceCounter(&counter);
    QueryPerformanceFrequency(&frequency);
    // A clock-derived identifier that differs from run to run; ApplySettings replaces it with the
    // one from the settings.
    p.rtp_ssrc = RtpClock::TicksOf(counter.QuadPart, frequency.QuadPart);
    p.rtp_slicing_method = 1;
    return 0;
}

// Works in two passes: general values from the settings first, then the switch on the output
// format, which overrules some of them. A new general assignment belongs before the switch, or it
// would undo the format's rules.
int SoftwareEngine::ApplySettings(const H264EncoderSettings& s) {
    SWE::H264EncoderParams& p = *m_pParams;
    LONG threads = s.EncodingThreads;
    // 1 to 16 is taken as given; 0, negative or larger values mean one thread for each processor.
    if (threads < 1 || threads > 16) threads = ProcessorCount();
    // Very small pictures get a single thread: 48 x 64 is 3072 and falls under the limit, 64 x 64
    // is exactly 4096 and does not. The product is formed in 64 bits so that large dimensions
    // cannot overflow it.
    if (static_cast<LONGLONG>(s.AlignedWidth) * s.AlignedHeight < 4096) threads = 1;

    p.sar_width = 1;
    p.sar_height = 1;
    p.video_format = 2;
    p.colour_description = 1;
    p.coding_structure = 0;
    p.frame_size_margin = 0;
    // Room is subtracted from the packet length: 1500 gives 1470 with SymbolMode 0 and 1370
    // otherwise. The limit of 142 keeps the result positive, since 142 - 130 still leaves 12.
    if (s.MaxRtpPacketLength < 142)
        p.max_rtp_payload = 1250;
    else
        p.max_rtp_payload = s.MaxRtpPacketLength - (s.SymbolMode != 0 ? 130 : 30);
    // An RTP payload type has seven bits, so values outside 0 to 127 fall back to the default of
    // 97.
    p.rtp_payload_type = s.RtpPayloadType >= 0 && s.RtpPayloadType <= 127 ? s.RtpPayloadType : 97;
    p.rtp_ssrc = s.RtpSynchronizationSourceIdentifier;
    p.rtp_slicing_method = s.RtpSlicingMethod == 0 || s.RtpSlicingMethod == 1 ? s.RtpSlicingMethod : 1;

    const LONG bFrames = Smaller(s.PFrameInterval, 2);
    p.num_threads = threads;
    // One slice for each thread; the format cases that change the thread count set both together.
    p.num_slices = static_cast<int16_t>(threads);
    // Clearing the lowest bit rounds an odd size down, 853 to 852, because 4:2:0 chroma has half
    // the luma size in both directions.
    p.width = s.Width & ~1;
    p.height = s.Height & ~1;
    p.aligned_width = s.AlignedWidth;
    p.aligned_height = s.AlignedHeight;
    p.nal_prefix_mode = s.NalPrefixMode;
    p.entropy_coding_mode = static_cast<uint8_t>(s.SymbolMode);
    p.key_frame_mode = 1;
    p.idr_interval = s.IdrInterval;
    p.num_b_frames = bFrames;
    // With B frames and the interval counted in P frames, the distance
    // between I pictures is counted in frames here.
    if (bFrames > 0 && s.IFrameIntervalUnit != H264FRAMEINTERVALUNIT_FRAMES && s.IFrameInterval > 1)
        p.gop_length = (s.IFrameInterval - 1) * (bFrames + 1) + 1;
    else
        p.gop_length = s.IFrameInterval;
    p.frame_rate = std::fabs(s.FrameRate);
    // The factor counts from 1 and the quantizer from 0. The clamps keep q within 0 to 51, the
    // H.264 range for 8-bit video: factors 0 and 1 both give 0, 52 and above give 51.
    LONG q = s.QualityFactor - 1;
    if (q < 0) q = 0;
    if (q > 50) q = 51;
    p.num_ref_frames = bFrames > 0 ? 3 : 1;

    if (s.EnableRateControl) {
        p.rate_control_mode = 1;
        p.qp = static_cast<int8_t>(q);
        p.bit_rate = s.BitRate;
        p.max_bit_rate = s.MaxBitRate;
        p.max_frame_duration = s.MaxFrameDuration;
        p.key_frame_mode = 1;
        p.i_qp_from_p = 1;
        p.qp_i = static_cast<int8_t>(q);
        p.bit_rate_i = s.BitRate;
        p.b_qp_from_p = 1;
        p.qp_b = static_cast<int8_t>(q);
        p.bit_rate_b = s.BitRate;
        p.stream_bit_rate = s.BitRate;
        SetConstantRateControl(&p, 50, 15, 48);
    } else {
        // I pictures at QualityFactor - 1, P and B pictures two steps above.
        p.rate_control_mode = 0;
        p.qp = static_cast<int8_t>(Smaller(q + 2, 50));
        p.bit_rate = 0;
        p.max_bit_rate = 0;
        p.max_frame_duration = 0;
        p.i_qp_from_p = 0;
        p.qp_i = static_cast<int8_t>(q);
        p.bit_rate_i = 0;
        p.b_qp_from_p = 0;
        p.qp_b = static_cast<int8_t>(Smaller(q + 2, 50));
        p.bit_rate_b = 0;
    }

    p.output_format = s.OutputFormat;
    switch (s.OutputFormat) {
        case H264FORMAT_IPOD: {
            p.frame_size_margin = 0;
            p.coding_structure = 0;
            // Replaces the P quantizer of either branch above, with 15 as its floor; qp_i keeps q.
            p.qp = static_cast<int8_t>(Larger(q, 15));
            p.num_b_frames = 0;
            p.gop_length = s.IFrameInterval;
            p.level_idc = 0;
            // 66 is the Baseline profile, which has neither B pictures nor CABAC, so the B frame
            // count and entropy mode are forced to 0 whatever the settings ask.
            p.profile_idc = 66;
            p.entropy_coding_mode = 0;
            p.num_ref_frames = 1;
            // Up to 360 lines one thread, above that at most two: 720 lines with 8 threads
            // available give 2.
            p.num_threads = Smaller(p.height < 361 ? 1 : 2, threads);
            p.num_slices = static_cast<int16_t>(p.num_threads);
            p.idr_interval = 1;
            p.frame_rate = 30.0f;
            const int32_t base = p.qp_i;
            SetConstantRateControl(&p, Smaller(base + 30, 51), base, Smaller(base + 15, 51));
            ScaleBitRates(&p, 93);
            break;
        }
        case H264FORMAT_BASELINE_H264:
        case H264FORMAT_BASELINE_AVC1:
        case H264FORMAT_BASELINE_RTP:
            p.frame_size_margin = 0;
            p.coding_structure = 0;
            p.num_b_frames = 0;
            p.gop_length = s.IFrameInterval;
            p.level_idc = 0;
            p.profile_idc = 66;
            p.entropy_coding_mode = 0;
            p.num_ref_frames = 1;
            // The value 1 switches the deblocking filter off for the whole picture.
            p.disable_deblocking_filter_idc = 1;
            p.idr_interval = 1;
            ScaleBitRates(&p, 94);
            break;
        case H264FORMAT_PSP:
            p.frame_size_margin = 0;
            p.coding_structure = 0;
            p.level_idc = 0;
            p.profile_idc = 77;
            p.num_b_frames = 0;
            // CABAC is on here regardless of SymbolMode; the Main profile permits it.
            p.entropy_coding_mode = 1;
            p.num_ref_frames = 1;
            p.num_threads = 1;
            p.num_slices = 1;
            break;
        default:
            p.level_idc = 0;
            if (s.OutputFormat == H264FORMAT_HIGH_H264 || s.OutputFormat == H264FORMAT_HIGH_AVC1) p.profile_idc = 100;
            if (s.EnableSuperCompression) {
                p.frame_size_margin = 1;
                p.coding_structure = 1;
                p.num_ref_frames = 1;
                p.num_b_frames = 0;
                // No B frames remain, so the interval stretched for them above is replaced by the
                // plain setting.
                p.gop_length = s.IFrameInterval;
            }
            break;
    }
    p.header_only = s.HeaderOnly;
    return 0;
}
