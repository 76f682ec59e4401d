/*
 * Checks how SoftwareEngine turns the settings record into encoder parameters, and how it builds
 * and releases the engine with its buffers. The first test is a table: each row changes a default
 * 640 x 480 record, maps it without calling Init, and checks the parameters that should follow.
 * The second calls Init repeatedly on one object, with a Close after the first, and looks at the
 * picture planes, the output buffer and the size limit.
 */
#include "SoftwareEngine.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

namespace {

H264EncoderSettings Settings() {
    H264EncoderSettings s;
    FillDefaultSettings(&s);
    // The default record has sizes of 0, so a real picture size is filled in.
    s.Width = s.AlignedWidth = 640;
    s.Height = s.AlignedHeight = 480;
    return s;
}

// The parameters the adapter makes of the settings.
SWE::H264EncoderParams Mapped(const H264EncoderSettings& s) {
    SoftwareEngine engine;
    // Supplies the parameter block by hand, so no Init is needed. SetDefaultParams has to come
    // before ApplySettings, or it would overwrite the mapped values. The result is copied out
    // while the engine still exists.
    engine.m_pParams = new SWE::H264EncoderParams();
    engine.SetDefaultParams();
    engine.ApplySettings(s);
    return *engine.m_pParams;
}

LONG Processors() {
    // The thread count depends on the machine, so the expected number is asked from the system at
    // run time.
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return static_cast<LONG>(info.dwNumberOfProcessors);
}

TEST(SoftwareEngineAdapter, SettingsTable) {
    using Change = std::function<void(H264EncoderSettings&)>;
    using Check = std::function<void(const SWE::H264EncoderParams&)>;
    struct Case {
        const char* what;
        Change change;
        Check check;
    } const cases[] = {
        {"automatic threads: one per processor, one slice each", [](H264EncoderSettings& s) { s.EncodingThreads = 0; },
         [](const SWE::H264EncoderParams& p) {
             EXPECT_EQ(p.num_threads, Processors());
             EXPECT_EQ(p.num_slices, Processors());
         }},
        {"20 threads: the processor count", [](H264EncoderSettings& s) { s.EncodingThreads = 20; },
         [](const SWE::H264EncoderParams& p) { EXPECT_EQ(p.num_threads, Processors()); }},
        {"a 32 x 32 picture: one thread",
         [](H264EncoderSettings& s) {
             s.EncodingThreads = 4;
             // 32 rows are only two macroblock rows of 16, and the four threads asked for come
             // down to one.
             s.Width = s.Height = s.AlignedWidth = s.AlignedHeight = 32;
         },
         [](const SWE::H264EncoderParams& p) {
             EXPECT_EQ(p.num_threads, 1);
             EXPECT_EQ(p.num_slices, 1);
         }},
        {"quality 28, constant quantiser", [](H264EncoderSettings& s) { s.QualityFactor = 28; },
         [](const SWE::H264EncoderParams& p) {
             EXPECT_EQ(p.rate_control_mode, 0);
             EXPECT_EQ(p.qp_i, 27);
             EXPECT_EQ(p.qp, 29);
             EXPECT_EQ(p.qp_b, 29);
             EXPECT_EQ(p.bit_rate, 0);
         }},
        {"quality 51", [](H264EncoderSettings& s) { s.QualityFactor = 51; },
         [](const SWE::H264EncoderParams& p) {
             EXPECT_EQ(p.qp_i, 50);
             EXPECT_EQ(p.qp, 50);
         }},
        {"quality 1 with rate control",
         [](H264EncoderSettings& s) {
             s.QualityFactor = 1;
             s.EnableRateControl = 1;
             s.BitRate = 3000000;
             s.MaxBitRate = 4000000;
             s.MaxFrameDuration = 50;
         },
         [](const SWE::H264EncoderParams& p) {
             EXPECT_EQ(p.rate_control_mode, 1);
             // Under rate control the three values are equal, 0 for quality 1, where the rule of
             // the constant quantiser would give 0 and 2.
             EXPECT_EQ(p.qp, 0);
             EXPECT_EQ(p.qp_i, 0);
             EXPECT_EQ(p.qp_b, 0);
             EXPECT_EQ(p.i_qp_from_p, 1);
             EXPECT_EQ(p.b_qp_from_p, 1);
             EXPECT_EQ(p.bit_rate, 3000000);
             EXPECT_EQ(p.stream_bit_rate, 3000000);
             EXPECT_EQ(p.max_bit_rate, 4000000);
             EXPECT_EQ(p.max_frame_duration, 50);
             EXPECT_EQ(p.rc_max_qp, 50);
             EXPECT_EQ(p.rc_min_qp, 15);
             EXPECT_EQ(p.rc_max_qp_i, 48);
         }},
        {"I interval 12, 1 B frame, counted in P frames",
         [](H264EncoderSettings& s) {
             s.IFrameInterval = 12;
             s.PFrameInterval = 1;
         },
         [](const SWE::H264EncoderParams& p) {
             EXPECT_EQ(p.gop_length, 23);
             EXPECT_EQ(p.num_b_frames, 1);
             EXPECT_EQ(p.num_ref_frames, 3);
         }},
        {"I interval 12 counted in frames",
         [](H264EncoderSettings& s) {
             s.IFrameInterval = 12;
             s.PFrameInterval = 1;
             // In this unit the interval already is the distance in frames, so 12 stays 12 despite
             // the B frame.
             s.IFrameIntervalUnit = 1;
         },
         [](const SWE::H264EncoderParams& p) { EXPECT_EQ(p.gop_length, 12); }},
        {"I interval 12 without B frames",
         [](H264EncoderSettings& s) {
             s.IFrameInterval = 12;
             s.PFrameInterval = 0;
         },
         [](const SWE::H264EncoderParams& p) {
             EXPECT_EQ(p.gop_length, 12);
             EXPECT_EQ(p.num_ref_frames, 1);
         }},
        {"5 B frames: 2", [](H264EncoderSettings& s) { s.PFrameInterval = 5; },
         [](const SWE::H264EncoderParams& p) { EXPECT_EQ(p.num_b_frames, 2); }},
        {"RTP 1400 with CABAC",
         [](H264EncoderSettings& s) {
             // CABAC takes 130 off the packet length and CAVLC 30, so 1400 becomes 1270 here and
             // 1370 in the next row. A length of 100 is out of range and gives 1250, with nothing
             // taken off.
             s.MaxRtpPacketLength = 1400;
             s.SymbolMode = 1;
         },
         [](const SWE::H264EncoderParams& p) { EXPECT_EQ(p.max_rtp_payload, 1270); }},
        {"RTP 1400 with CAVLC",
         [](H264EncoderSettings& s) {
             s.MaxRtpPacketLength = 1400;
             s.SymbolMode = 0;
         },
         [](const SWE::H264EncoderParams& p) { EXPECT_EQ(p.max_rtp_payload, 1370); }},
        {"RTP 100", [](H264EncoderSettings& s) { s.MaxRtpPacketLength = 100; },
         [](const SWE::H264EncoderParams& p) { EXPECT_EQ(p.max_rtp_payload, 1250); }},
        {"payload type 128, slicing 7, SSRC",
         [](H264EncoderSettings& s) {
             // An RTP payload type has seven bits, so 128 is one too many and 97 is used. All 32
             // bits of the SSRC pass unchanged.
             s.RtpPayloadType = 128;
             s.RtpSlicingMethod = 7;
             s.RtpSynchronizationSourceIdentifier = 0xCAFEF00D;
         },
         [](const SWE::H264EncoderParams& p) {
             EXPECT_EQ(p.rtp_payload_type, 97);
             EXPECT_EQ(p.rtp_slicing_method, 1);
             EXPECT_EQ(p.rtp_ssrc, 0xCAFEF00Du);
         }},
        {"iPod with rate control",
         [](H264EncoderSettings& s) {
             s.OutputFormat = H264FORMAT_IPOD;
             s.EnableRateControl = 1;
             s.BitRate = 1000000;
             s.QualityFactor = 10;
             s.EncodingThreads = 4;
         },
         [](const SWE::H264EncoderParams& p) {
             EXPECT_EQ(p.bit_rate, 930000);
             EXPECT_EQ(p.bit_rate_i, 930000);
             EXPECT_EQ(p.bit_rate_b, 930000);
             EXPECT_EQ(p.stream_bit_rate, 930000);
             EXPECT_EQ(p.qp, 15);
             EXPECT_EQ(p.profile_idc, 66);
             EXPECT_EQ(p.entropy_coding_mode, 0);
             EXPECT_EQ(p.num_b_frames, 0);
             EXPECT_EQ(p.num_threads, 2);  // 480 rows
             EXPECT_EQ(p.frame_rate, 30.0f);
             EXPECT_EQ(p.rc_min_qp, 9);
             EXPECT_EQ(p.rc_max_qp, 39);
             EXPECT_EQ(p.rc_max_qp_i, 24);
         }},
        {"Baseline avc1 at 2000000",
         [](H264EncoderSettings& s) {
             s.OutputFormat = H264FORMAT_BASELINE_AVC1;
             s.EnableRateControl = 1;
             s.BitRate = 2000000;
             s.PFrameInterval = 2;
         },
         [](const SWE::H264EncoderParams& p) {
             // 94 per cent here: 2000000 becomes 1880000. The two B frames asked for are dropped
             // because Baseline does not allow them.
             EXPECT_EQ(p.bit_rate, 1880000);
             EXPECT_EQ(p.profile_idc, 66);
             EXPECT_EQ(p.num_b_frames, 0);
             EXPECT_EQ(p.disable_deblocking_filter_idc, 1);
             EXPECT_EQ(p.idr_interval, 1);
         }},
        {"the largest bit rate on a Baseline format does not overflow",
         [](H264EncoderSettings& s) {
             s.OutputFormat = H264FORMAT_BASELINE_RTP;
             s.EnableRateControl = 1;
             // Multiplying by 94 before dividing by 100 gives 4700000000, more than 32 bits hold,
             // so the share needs a wider type or another order of steps.
             s.BitRate = 50000000;
         },
         [](const SWE::H264EncoderParams& p) { EXPECT_EQ(p.bit_rate, 47000000); }},
        {"PSP: CABAC, one slice",
         [](H264EncoderSettings& s) {
             s.OutputFormat = H264FORMAT_PSP;
             // Two requests are overridden: PSP output uses CABAC, which Main profile 77 permits,
             // and a single slice although four threads are asked for.
             s.SymbolMode = 0;
             s.EncodingThreads = 4;
         },
         [](const SWE::H264EncoderParams& p) {
             EXPECT_EQ(p.entropy_coding_mode, 1);
             EXPECT_EQ(p.num_slices, 1);
             EXPECT_EQ(p.profile_idc, 77);
         }},
        {"High profile with super compression",
         [](H264EncoderSettings& s) {
             s.OutputFormat = H264FORMAT_HIGH_AVC1;
             s.EnableSuperCompression = 1;
             // Super compression drops the B frames, and the GOP length must follow from that.
             // With two of them 7 would become (7 - 1) x 3 + 1 = 19 frames; without them it stays
             // 7.
             s.PFrameInterval = 2;
             s.IFrameInterval = 7;
         },
         [](const SWE::H264EncoderParams& p) {
             EXPECT_EQ(p.profile_idc, 100);
             EXPECT_EQ(p.coding_structure, 1);
             EXPECT_EQ(p.frame_size_margin, 1);
             EXPECT_EQ(p.num_b_frames, 0);
             EXPECT_EQ(p.gop_length, 7);
         }},
        {"frame rate -25 and odd sizes",
         [](H264EncoderSettings& s) {
             // The sign of the rate is dropped. The visible size is rounded down to even numbers,
             // which suits 4:2:0 chroma at half size, while the aligned sizes, multiples of 16,
             // pass unchanged.
             s.FrameRate = -25.0f;
             s.Width = 641;
             s.Height = 481;
             s.AlignedWidth = 656;
             s.AlignedHeight = 496;
         },
         [](const SWE::H264EncoderParams& p) {
             EXPECT_EQ(p.frame_rate, 25.0f);
             EXPECT_EQ(p.width, 640);
             EXPECT_EQ(p.height, 480);
             EXPECT_EQ(p.aligned_width, 656);
             EXPECT_EQ(p.aligned_height, 496);
         }},
        {"the fixed values",
         [](H264EncoderSettings& s) { s.NalPrefixMode = 12; },
         [](const SWE::H264EncoderParams& p) {
             EXPECT_EQ(p.nal_prefix_mode, 12);
             EXPECT_EQ(p.key_frame_mode, 1);
             EXPECT_EQ(p.chroma_format_idc, 1);
             EXPECT_EQ(p.level_idc, 0);
             EXPECT_EQ(p.slice_alpha_c0_offset_div2, -1);
             EXPECT_EQ(p.slice_beta_offset_div2, 2);
             EXPECT_EQ(p.search_range_x, 23);
             EXPECT_EQ(p.search_range_y, 15);
             EXPECT_EQ(p.direct_8x8_inference, 1);
             EXPECT_EQ(p.sar_width, 1);
             EXPECT_EQ(p.video_format, 2);
             EXPECT_EQ(p.colour_description, 1);
             EXPECT_EQ(p.header_only, 0);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        H264EncoderSettings s = Settings();
        c.change(s);
        // Limits are applied to the parameters only; the caller's record must come out byte for
        // byte as it went in.
        const H264EncoderSettings before = s;
        c.check(Mapped(s));
        EXPECT_EQ(std::memcmp(&s, &before, sizeof s), 0);
    }
}

TEST(SoftwareEngineAdapter, InitBuildsTheEngineOrReportsWhyNot) {
    SoftwareEngine engine;
    H264EncoderSettings s = Settings();
    s.SymbolMode = 0;
    ASSERT_EQ(engine.Init(s), 0);
    EXPECT_TRUE(engine.IsBuilt());
    EXPECT_EQ(engine.m_bReady, 1);
    EXPECT_EQ(engine.m_workPicture.m_iWidth, 640);
    EXPECT_EQ(engine.m_workPicture.m_iHeight, 480);
    // The planes lie in one block: U follows the 307200 bytes of Y, and V follows the 76800 of U.
    // The input picture points into the same memory, so its planes are valid only as long as the
    // work picture is.
    EXPECT_EQ(engine.m_workPicture.m_pU, engine.m_workPicture.m_pY + 640 * 480);
    EXPECT_EQ(engine.m_workPicture.m_pV, engine.m_workPicture.m_pU + 640 * 480 / 4);
    EXPECT_EQ(engine.m_inputPicture.m_Planes[2], engine.m_workPicture.m_pV);
    EXPECT_EQ(engine.m_inputPicture.m_Pitches[1], 320);
    EXPECT_GE(engine.m_output.GetBufferSize(), 640u * 480 * 2);
    EXPECT_EQ(engine.Close(), 0);
    EXPECT_FALSE(engine.IsBuilt());
    // The pointer must be cleared along with the memory, because the same object is initialised
    // again below.
    EXPECT_EQ(engine.m_workPicture.m_pData, nullptr);

    // A header-only engine has no work picture.
    s.HeaderOnly = 1;
    ASSERT_EQ(engine.Init(s), 0);
    EXPECT_EQ(engine.m_workPicture.m_pData, nullptr);
    // A fixed 1024 bytes, in place of the two or more bytes per pixel expected above.
    EXPECT_EQ(engine.m_output.GetBufferSize(), 1024u);

    // Pictures beyond 4096 are refused.
    s.HeaderOnly = 0;
    // 4112 is the next multiple of 16 after 4096. Init and AllocWorkBuffer both refuse it, the
    // latter with -998, while a width of exactly 4096 is accepted.
    s.Width = s.AlignedWidth = 4112;
    s.Height = s.AlignedHeight = 2160;
    EXPECT_NE(engine.Init(s), 0);
    EXPECT_EQ(engine.AllocWorkBuffer(4112, 2160), -998);
    EXPECT_EQ(engine.AllocWorkBuffer(4096, 16), 0);
}

}  // namespace
