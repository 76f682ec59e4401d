/*
 * Builds small H.264 streams bit by bit. BitWriter packs fields into a byte vector, the parameter
 * set and slice builders each fill one writer and close it with Trailing, and NalUnit then adds
 * the header byte and escapes the payload. AnnexB and LengthPrefixed join finished units into a
 * stream. The slice names PPS 0, which names SPS 0, and its fields depend on values written there,
 * so the three must change together.
 */
#include "H264Fixture.h"

namespace h264fixture {

// A byte is appended only when the next bit needs one, so bitCount_ is 0 both at the start and
// after a full byte. Bits(5, 3) on an aligned writer appends 0xA0.
void BitWriter::Bits(uint32_t value, int count) {
    for (int i = count - 1; i >= 0; --i) {
        if (bitCount_ == 0) bytes_.push_back(0);
        if ((value >> i) & 1) bytes_.back() |= static_cast<uint8_t>(0x80 >> bitCount_);
        bitCount_ = (bitCount_ + 1) & 7;
    }
}

// Writes value plus one in binary, behind as many zeros as it has bits after its first. Ue(7)
// writes 8 as 0001000.
void BitWriter::Ue(uint32_t value) {
    const uint64_t code = static_cast<uint64_t>(value) + 1;
    int bits = 0;
    while ((code >> bits) > 1) ++bits;
    Bits(0, bits);
    Bits(static_cast<uint32_t>(code), bits + 1);
}

// Maps 0, 1, -1, 2, -2 to the unsigned codes 0, 1, 2, 3, 4.
void BitWriter::Se(int32_t value) { Ue(value > 0 ? 2 * static_cast<uint32_t>(value) - 1 : 2 * static_cast<uint32_t>(-value)); }

void BitWriter::AlignWithZeros() {
    if (bitCount_) Bits(0, 8 - bitCount_);
}

void BitWriter::Trailing() {
    Bits(1, 1);
    AlignWithZeros();
}

Bytes NalUnit(uint8_t header, const Bytes& rbsp) {
    Bytes unit{header};
    int zeros = 0;
    for (uint8_t b : rbsp) {
        // Without the extra 3, payload bytes 0 0 1 would read as a start code. They go out as 0 0
        // 3 1, and the inserted byte ends the run of zeros.
        if (zeros >= 2 && b <= 3) {
            unit.push_back(3);
            zeros = 0;
        }
        unit.push_back(b);
        zeros = b == 0 ? zeros + 1 : 0;
    }
    return unit;
}

Bytes Sps(uint32_t spsId) {
    BitWriter w;
    w.Bits(66, 8);    // profile_idc: Baseline
    w.Bits(0xC0, 8);  // constraint_set0 and constraint_set1, reserved zeros
    w.Bits(30, 8);    // level_idc 3.0
    w.Ue(spsId);      // seq_parameter_set_id
    w.Ue(0);          // log2_max_frame_num_minus4
    w.Ue(2);          // pic_order_cnt_type
    w.Ue(1);          // max_num_ref_frames
    w.Bits(0, 1);     // gaps_in_frame_num_value_allowed_flag
    // 11x9 macroblocks are written as 10 and 8.
    w.Ue(kWidth / 16 - 1);
    w.Ue(kHeight / 16 - 1);
    w.Bits(1, 1);  // frame_mbs_only_flag
    w.Bits(1, 1);  // direct_8x8_inference_flag
    w.Bits(0, 1);  // frame_cropping_flag
    w.Bits(0, 1);  // vui_parameters_present_flag
    w.Trailing();
    return NalUnit(0x67, w.bytes());
}

Bytes Pps(uint32_t ppsId) {
    BitWriter w;
    w.Ue(ppsId);
    w.Ue(0);       // seq_parameter_set_id
    w.Bits(0, 1);  // entropy_coding_mode_flag: CAVLC
    w.Bits(0, 1);  // bottom_field_pic_order_in_frame_present_flag
    w.Ue(0);       // num_slice_groups_minus1
    w.Ue(0);       // num_ref_idx_l0_default_active_minus1
    w.Ue(0);       // num_ref_idx_l1_default_active_minus1
    w.Bits(0, 1);  // weighted_pred_flag
    w.Bits(0, 2);  // weighted_bipred_idc
    w.Se(0);       // pic_init_qp_minus26
    w.Se(0);       // pic_init_qs_minus26
    w.Se(0);       // chroma_qp_index_offset
    w.Bits(1, 1);  // deblocking_filter_control_present_flag
    w.Bits(0, 1);  // constrained_intra_pred_flag
    w.Bits(0, 1);  // redundant_pic_cnt_present_flag
    w.Trailing();
    return NalUnit(0x68, w.bytes());
}

Bytes IdrSlice() {
    BitWriter w;
    w.Ue(0);       // first_mb_in_slice
    w.Ue(7);       // slice_type: I, all slices of the picture
    w.Ue(0);       // pic_parameter_set_id
    // Four bits wide because the SPS writes log2_max_frame_num_minus4 as 0.
    w.Bits(0, 4);  // frame_num
    w.Ue(0);       // idr_pic_id
    w.Bits(0, 1);  // no_output_of_prior_pics_flag
    w.Bits(0, 1);  // long_term_reference_flag
    w.Se(0);       // slice_qp_delta
    // Present because the PPS sets deblocking_filter_control_present_flag.
    w.Ue(1);       // disable_deblocking_filter_idc: off
    const int macroblocks = (kWidth / 16) * (kHeight / 16);
    for (int mb = 0; mb < macroblocks; ++mb) {
        w.Ue(25);  // mb_type I_PCM
        // I_PCM samples start on a byte boundary, so the padding follows mb_type directly.
        w.AlignWithZeros();
        // Luma values stay within 16 to 215 and shift by 7 from one macroblock to the next.
        for (int i = 0; i < 256; ++i) w.Bits(static_cast<uint32_t>(16 + (mb * 7 + i) % 200), 8);
        for (int i = 0; i < 128; ++i) w.Bits(128, 8);
    }
    w.Trailing();
    return NalUnit(0x65, w.bytes());
}

Bytes AnnexB(const std::vector<Bytes>& units) {
    Bytes out;
    for (const Bytes& unit : units) {
        out.insert(out.end(), {0, 0, 0, 1});
        out.insert(out.end(), unit.begin(), unit.end());
    }
    return out;
}

Bytes LengthPrefixed(const std::vector<Bytes>& units, int lengthSize) {
    Bytes out;
    for (const Bytes& unit : units) {
        for (int i = lengthSize - 1; i >= 0; --i) out.push_back(static_cast<uint8_t>(unit.size() >> (8 * i)));
        out.insert(out.end(), unit.begin(), unit.end());
    }
    return out;
}

}  // namespace h264fixture
