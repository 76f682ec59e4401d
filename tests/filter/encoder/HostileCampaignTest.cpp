// A seeded campaign of hostile media types and samples: format blocks that
// lie about their sizes, absurd pictures, blocks that end on a no-access
// page, samples that are short or claim more bytes than they hold, odd times
// and type changes carried by samples. Every call must end in a documented
// result; a crash or a read past a block fails the program.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>

#include "EncoderFrontEnd.h"
#include "EncoderTestFixture.h"
#include "H264Encoder.h"
#include "H264MediaTypes.h"
#include "MediaTypeUtilities.h"
#include "guarded_buffer.h"
#include "watchdog.h"

#include <dvdmedia.h>

namespace encodertest {
namespace {

using testsupport::GuardedBuffer;

// Feeds the encoder filter random media types and samples whose sizes, labels and times may not
// match what they hold, and compares each answer with a short list of allowed codes. One test puts
// generated types to a filter built directly and to the pins of a graph. The other sends samples
// from a stub class through a running graph and flushes after each failure. Both share the type
// generator, which lays its format block against a no-access page. The generators start from this
// fixed seed, so a failing round number can be met again with the same build.
const unsigned kSeed = 20240522;

// A media type whose format block lives on a guarded buffer that ends at a
// no-access page; the type never frees it.
struct GuardedType {
    // Members are destroyed in reverse order, so the block goes first and the type last. The
    // destructor body runs before both and clears the pointer, so the type's own clean-up finds
    // nothing to free. Otherwise it would hand guarded memory to the COM task allocator.
    CMediaType type;
    std::unique_ptr<GuardedBuffer> block;
    ~GuardedType() {
        type.pbFormat = nullptr;
        type.cbFormat = 0;
    }
};

// Draws one value with equal odds. The list must not be empty, because size() - 1 would wrap round
// and the index would run past the end.
LONG Pick(std::mt19937& random, std::initializer_list<LONG> values) {
    std::uniform_int_distribution<size_t> index(0, values.size() - 1);
    return *(values.begin() + index(random));
}

// A video input type of random kind and size, then cut, mislabelled or with
// fields that lie, as the dice say.
void MakeHostileType(std::mt19937& random, GuardedType* out) {
    // The entry count must stay at eight, because the index is drawn from 0 to 7.
    static const InputKind kinds[] = {InputKind::I420, InputKind::IYUV, InputKind::YV12, InputKind::NV12,
                                      InputKind::YUY2, InputKind::UYVY, InputKind::RGB24, InputKind::RGB32};
    std::uniform_int_distribution<int> eight(0, 7), ten(0, 9), coin(0, 1);
    const InputKind kind = kinds[eight(random)];
    const LONG width = Pick(random, {64, 2, 176, 641, 4096}), height = Pick(random, {48, -48, 2, 481, 4096});
    CMediaType& t = out->type;
    t = coin(random) ? InputType(kind, width, height) : InputType2(kind, width, height, Pick(random, {4, 16, 0}),
                                                                   Pick(random, {3, 9, 0}));
    // The labels.
    if (ten(random) == 0) t.SetType(ten(random) < 5 ? &MEDIATYPE_Stream : &MEDIATYPE_Audio);
    if (ten(random) == 0) t.SetSubtype(ten(random) < 5 ? &MEDIASUBTYPE_h264 : &GUID_NULL);
    // The header offset below is worked out after this label changes. A VIDEOINFOHEADER2 block
    // relabelled here is therefore edited at the VIDEOINFOHEADER offsets.
    if (ten(random) == 0) t.SetFormatType(ten(random) < 5 ? &FORMAT_MPEG2Video : &GUID_NULL);
    // The block, often cut anywhere, sometimes gone.
    std::vector<BYTE> bytes(t.pbFormat, t.pbFormat + t.cbFormat);
    // The cut may also lengthen the block by up to 16 bytes, which resize fills with 0xCD. A block
    // of 88 bytes ends up anywhere from 0 to 104 bytes long.
    std::uniform_int_distribution<ULONG> cut(0, static_cast<ULONG>(bytes.size()) + 16);
    ULONG length = static_cast<ULONG>(bytes.size());
    if (ten(random) < 3) length = cut(random);
    bytes.resize(length, 0xCD);
    // Fields that lie.
    const ULONG header = IsEqualGUID(t.formattype, FORMAT_VideoInfo2) ? 72 : 48;
    // Overwrites four bytes, but drops a lie that would not fit whole in the block. With a block
    // cut to 50 bytes, offset 48 is skipped because 52 exceeds 50. The base of 48 or 72 is where
    // the bitmap header starts in VIDEOINFOHEADER and VIDEOINFOHEADER2.
    auto put = [&](ULONG offset, LONG value) {
        if (offset + 4 <= length) memcpy(bytes.data() + offset, &value, 4);
    };
    // Half of the types keep their fields, the rest get one or two lies. Two lies may hit the same
    // field, and then the later one stands.
    for (int lies = ten(random) < 5 ? 0 : 1 + coin(random); lies > 0; --lies) {
        switch (eight(random)) {
            case 0: put(header + 0, Pick(random, {0, -1, 1000000, 0x7FFFFFFF})); break;             // biSize
            case 1: put(header + 4, Pick(random, {0, -64, 4097, 0x7FFFFFFF, INT_MIN})); break;      // biWidth
            case 2: put(header + 8, Pick(random, {0, 4098, INT_MIN, 0x7FFFFFFF, -0x7FFFFFFF})); break;  // biHeight
            case 3: put(header + 20, Pick(random, {0, 1, -1, 0x7FFFFFFF})); break;                  // biSizeImage
            // Writes just the low half of the 64-bit duration. With a zero high half, -1 therefore
            // becomes 4294967295 and not a negative time.
            case 4: put(40, Pick(random, {0, -1, 333667})); break;                                   // AvgTimePerFrame
            // One write covers two 16-bit fields. On this little-endian layout 0x7FFF0000 means 0
            // planes and 32767 bits per pixel.
            case 5: put(header + 12, Pick(random, {0, 0x7FFF0000, -1})); break;                      // planes, bits
            // Offset 8 is the right edge of the source rectangle, so its width becomes extreme
            // while the picture size stays as it was.
            case 6: put(8, Pick(random, {INT_MIN, 0x7FFFFFFF})); break;                              // rectangles
            default:
                // An empty block has no byte to flip, and length - 1 would wrap to a huge upper
                // bound.
                if (length) bytes[std::uniform_int_distribution<ULONG>(0, length - 1)(random)] ^= 0xFF;
                break;
        }
    }
    // The buffer has the final length exactly, so a read one byte past the block lands on the
    // no-access page. Assembling the bytes in a vector first lets the cut and the lies happen
    // before that length is fixed.
    out->block.reset(new GuardedBuffer(length));
    if (length) memcpy(out->block->data(), bytes.data(), length);
    // Frees the block the type allocated for itself before the pointer is replaced. Without this
    // step each round would leak it.
    t.ResetFormatBuffer();
    t.pbFormat = length ? out->block->data() : nullptr;
    // The length given here is the true one. The lies sit inside the block, so code that keeps to
    // cbFormat stays off the guard page.
    t.cbFormat = length;
}

// Compares exact codes, so S_FALSE does not pass for S_OK as it would with SUCCEEDED.
bool Documented(HRESULT hr, std::initializer_list<HRESULT> allowed) {
    for (HRESULT a : allowed)
        if (hr == a) return true;
    return false;
}

class EncoderHostile : public platformtest::ComTest {};

TEST_F(EncoderHostile, HostileTypesGetDocumentedErrorsAndNoRead) {
    std::mt19937 random(kSeed);
    frontend::ScratchSettingsRoot settings;
    HRESULT hr = S_OK;
    CH264Encoder* filter = new CH264Encoder(L"campaign", nullptr, &hr, nullptr, settings.Key());
    // A base-class COM object starts with a count of zero. This takes the single reference that
    // the release at the end of the test gives back, which destroys the filter.
    filter->NonDelegatingAddRef();
    // A connected input for the output side's checks.
    EncoderGraph g;
    ASSERT_EQ(S_OK, g.Create(InputType(InputKind::I420, 64, 48)));
    ASSERT_EQ(S_OK, g.ConnectInput());
    int accepted = 0;
    for (int i = 0; i < 3000; ++i) {
        // A new type each round gives each block its own guarded buffer, freed when the round
        // ends.
        GuardedType t;
        MakeHostileType(random, &t);
        // The filter's own checks read the guarded block itself.
        const HRESULT input = filter->CheckInputType(&t.type);
        EXPECT_TRUE(Documented(input, {S_OK, E_INVALIDARG, E_FAIL})) << i << ": " << std::hex << input;
        if (input == S_OK) {
            ++accepted;
            const BITMAPINFOHEADER* b = GetBitmapInfoHeader(&t.type);
            ASSERT_TRUE(b) << i;
            EXPECT_LE(b->biWidth, 4096) << i;
            EXPECT_GT(b->biWidth, 0) << i;
            EXPECT_NE(b->biHeight, 0) << i;
            // The height is widened before it is negated, since INT_MIN has no positive
            // counterpart in 32 bits. It becomes 2147483648 here and fails the limit cleanly.
            EXPECT_LE(b->biHeight < 0 ? -(LONGLONG)b->biHeight : b->biHeight, 4096) << i;
            // What the input accepts, the frame can capture.
            EXPECT_EQ(S_OK, filter->SetMediaType(PINDIR_INPUT, &t.type)) << i;
        }
        // Runs whether or not the type was accepted as input. The input side is the graph's valid
        // type, so the hostile type is judged purely as an output.
        const HRESULT output = filter->CheckTransform(&g.Input(), &t.type);
        EXPECT_TRUE(Documented(output, {S_OK, E_INVALIDARG})) << i << ": " << std::hex << output;
        // And the pins of a graph, which copy the type first.
        const HRESULT query = g.EncoderIn()->QueryAccept(&t.type);
        // A pin reports a refusal as S_FALSE whatever the filter's code was, so E_FAIL and
        // E_INVALIDARG both map to it. The verdict must match the filter's own.
        EXPECT_EQ(input == S_OK ? S_OK : S_FALSE, query) << i;
        EXPECT_TRUE(Documented(g.EncoderOut()->QueryAccept(&t.type), {S_OK, S_FALSE})) << i;
        // Whatever header lookup returns goes straight in, including one with a width of
        // 0x7FFFFFFF. A size calculation that wrapped to a negative value would show here.
        EXPECT_GE(CH264Encoder::GetMaxOutputSize(GetBitmapInfoHeader(&t.type)), 0) << i;
    }
    // A filter that refused everything would satisfy the checks above, so a minimum of accepted
    // types out of the 3000 is required.
    EXPECT_GT(accepted, 100) << "the campaign reaches the accepted types";
    filter->NonDelegatingRelease();
}

// An IMediaSample whose bytes end at a no-access page and whose answers are
// the campaign's.
class GuardedSample : public IMediaSample {
public:
    // The two lengths are independent: size is the memory that exists and actual is the claim. The
    // contents are a repeating pattern, i * 13 modulo 256.
    GuardedSample(size_t size, LONG actual) : buffer_(size), actual_(actual) {
        for (size_t i = 0; i < size; ++i) buffer_.data()[i] = static_cast<BYTE>(i * 13);
    }
    // Answers just the two basic interfaces. A caller that asks for IMediaSample2 is refused and
    // has to use the separate methods below, which is where the campaign's answers are given.
    STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IMediaSample)) {
            *out = static_cast<IMediaSample*>(this);
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    // The counts are constants because the sample lives on the test's stack. Its lifetime is the
    // loop round, so a pointer kept after Receive would dangle.
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP GetPointer(BYTE** p) override {
        if (failPointer) return E_FAIL;
        *p = buffer_.data();
        return S_OK;
    }
    STDMETHODIMP_(LONG) GetSize() override { return static_cast<LONG>(buffer_.size()); }
    STDMETHODIMP GetTime(REFERENCE_TIME* s, REFERENCE_TIME* e) override {
        // Leaves both output values unwritten, so a caller that ignores the code reads its own old
        // data.
        if (!timed) return VFW_E_SAMPLE_TIME_NOT_SET;
        *s = start;
        *e = stop;
        return S_OK;
    }
    STDMETHODIMP SetTime(REFERENCE_TIME* s, REFERENCE_TIME* e) override {
        timed = s != nullptr;
        if (s) start = *s;
        if (e) stop = *e;
        return S_OK;
    }
    STDMETHODIMP IsSyncPoint() override { return S_OK; }
    STDMETHODIMP SetSyncPoint(BOOL) override { return S_OK; }
    STDMETHODIMP IsPreroll() override { return S_FALSE; }
    STDMETHODIMP SetPreroll(BOOL) override { return S_OK; }
    STDMETHODIMP_(LONG) GetActualDataLength() override { return actual_; }
    STDMETHODIMP SetActualDataLength(LONG) override { return E_NOTIMPL; }
    // S_FALSE with a null pointer means no change. Otherwise the caller gets a heap copy that it
    // must free, so the filter reads the copy and the guarded block is read just by the copying
    // here.
    STDMETHODIMP GetMediaType(AM_MEDIA_TYPE** type) override {
        if (!changedType) {
            *type = nullptr;
            return S_FALSE;
        }
        *type = CreateMediaType(changedType);
        return *type ? S_OK : E_OUTOFMEMORY;
    }
    STDMETHODIMP SetMediaType(AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
    STDMETHODIMP IsDiscontinuity() override { return discontinuity ? S_OK : S_FALSE; }
    STDMETHODIMP SetDiscontinuity(BOOL d) override {
        discontinuity = d != FALSE;
        return S_OK;
    }
    STDMETHODIMP GetMediaTime(LONGLONG*, LONGLONG*) override { return VFW_E_MEDIA_TIME_NOT_SET; }
    STDMETHODIMP SetMediaTime(LONGLONG*, LONGLONG*) override { return E_NOTIMPL; }

    bool timed = true, discontinuity = false, failPointer = false;
    REFERENCE_TIME start = 0, stop = 0;
    // Borrowed, not owned. The type must stay alive for as long as GetMediaType may be called.
    const AM_MEDIA_TYPE* changedType = nullptr;

private:
    GuardedBuffer buffer_;
    LONG actual_;
};

TEST_F(EncoderHostile, HostileSamplesGetDocumentedErrorsAndTheStreamGoesOn) {
    testsupport::RunWithWatchdog("hostile samples", 120000, [] {
        std::mt19937 random(kSeed + 1);
        EncoderGraph g;
        ASSERT_EQ(S_OK, g.Create(InputType(InputKind::I420, 64, 48)));
        ASSERT_EQ(S_OK, UseTestSettings(g.Control(), H264FORMAT_STANDARD_H264, 10));
        ASSERT_EQ(S_OK, g.Connect());
        ASSERT_EQ(S_OK, g.Run());
        ComPtr<IMemInputPin> input;
        ASSERT_EQ(S_OK, g.EncoderIn()->QueryInterface(IID_IMemInputPin, input.OutVoid()));
        // For I420 at 64 x 48 this is 3072 luma bytes plus two chroma planes of 768, so 4608.
        const LONG picture = static_cast<LONG>(PictureBytes(InputKind::I420, 64, 48));
        std::uniform_int_distribution<int> dice(0, 9);
        std::uniform_int_distribution<LONG> shortLength(0, picture - 1);
        const CMediaType sameType = g.Input();
        int encoded = 0;
        for (int i = 0; i < 400; ++i) {
            const int kind = dice(random);
            size_t size = static_cast<size_t>(picture);
            LONG actual = picture;
            if (kind == 0) actual = shortLength(random);                        // short
            // The claim is a full 4608 bytes but the memory holds between 0 and 4607. A filter
            // that trusts the claim alone reads into the guard page.
            if (kind == 1) size = static_cast<size_t>(shortLength(random)), actual = picture;  // claims more than it holds
            if (kind == 2) actual = -5;
            // Extra bytes are harmless: 4708 claimed and present still cover a picture, so S_OK is
            // expected.
            if (kind == 3) size += 100, actual = picture + 100;                 // longer than a picture
            GuardedSample sample(size, actual);
            // Times follow the loop counter, so a refused sample leaves a gap and later samples
            // keep their places.
            sample.start = i * kFrameDuration;
            sample.stop = sample.start + kFrameDuration;
            if (kind == 4) sample.stop = sample.start - 1;                     // stop before start
            if (kind == 5) sample.timed = false;
            // The span does not fit in 64 bits: stop minus start would wrap to -2.
            if (kind == 6) sample.start = -0x7FFFFFFFFFFFFFFFLL, sample.stop = 0x7FFFFFFFFFFFFFFFLL;
            if (kind == 7) sample.discontinuity = true;
            if (kind == 8) sample.failPointer = true;
            GuardedType hostile;
            if (kind == 9) {
                // A type change carried by the sample: the same type, or a hostile one.
                if (dice(random) < 3) {
                    sample.changedType = &sameType;
                } else {
                    MakeHostileType(random, &hostile);
                    sample.changedType = &hostile.type;
                }
            }
            const HRESULT hr = input->Receive(&sample);
            // Usable bytes are the smaller of the claim and the memory. A claim of -5 gives -5,
            // and a claim of 4608 over 100 bytes gives 100, so neither makes a picture.
            const bool whole = !sample.failPointer && std::min<LONG>(actual, static_cast<LONG>(size)) >= picture;
            if (kind <= 3 || kind == 8) {
                // For these kinds the outcome follows from the lengths or the failing pointer, so
                // one exact code is demanded. Odd times and type changes may be taken or refused,
                // hence the wider list in the other branch.
                EXPECT_EQ(whole ? S_OK : (kind == 8 ? E_FAIL : E_INVALIDARG), hr) << "sample " << i << " kind " << kind;
            } else {
                EXPECT_TRUE(Documented(hr, {S_OK, E_INVALIDARG, VFW_E_INVALIDMEDIATYPE, VFW_E_TYPE_NOT_ACCEPTED}))
                    << "sample " << i << " kind " << kind << ": " << std::hex << hr;
            }
            if (hr == S_OK) ++encoded;
            if (FAILED(hr)) {
                // The stream was aborted: a flush starts it again.
                ASSERT_EQ(S_OK, g.EncoderIn()->BeginFlush());
                // Both halves of the flush are needed, because the pin refuses samples between
                // BeginFlush and EndFlush.
                ASSERT_EQ(S_OK, g.EncoderIn()->EndFlush());
            }
        }
        // Kinds 3 to 7 carry a whole picture and make up about half of the 400 samples, near 200,
        // so 150 leaves room for the dice.
        EXPECT_GT(encoded, 150);
        // Ordinary samples still make a stream.
        const size_t before = g.Sink()->Samples().size();
        ASSERT_EQ(S_OK, g.PushFrames(1000, 5));
        ASSERT_TRUE(g.WaitForSamples(before + 4));
    });
}

}  // namespace
}  // namespace encodertest
