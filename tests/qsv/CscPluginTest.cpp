// The colour-conversion plug-in: the conversion itself, its geometry, and the
// protocol its host and the Media SDK drive it with.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "CscPlugin.h"
#include "mfx/MfxVppPlugin.h"
#include "MfxEncoder.h"

namespace {

// One BGRA picture and one NV12 picture in system memory, with sentinels
// around what the conversion may write.
struct Pictures {
  // An outPitch of 0 means rows without padding. The surfaces point into this object's own
  // vectors, so a test that reassigns y or uv must set Data.Y and Data.UV again, and a copy would
  // still point at the original's planes.
  Pictures(mfxU16 width, mfxU16 height, mfxU16 outPitch = 0)
      : width(width), height(height), rgbPitch(width * 4), nv12Pitch(outPitch ? outPitch : width) {
    rgb.assign(static_cast<size_t>(rgbPitch) * height, 0);
    y.assign(static_cast<size_t>(nv12Pitch) * height, kSentinel);
    // Rounded up, so an odd height has a chroma row for its last line too: 481 rows give 241.
    uv.assign(static_cast<size_t>(nv12Pitch) * ((height + 1) / 2), kSentinel);
    std::memset(&in, 0, sizeof(in));
    std::memset(&out, 0, sizeof(out));
    in.Info = Info(MFX_FOURCC_RGB4);
    out.Info = Info(MFX_FOURCC_NV12);
    in.Data.B = rgb.data();
    in.Data.G = rgb.data() + 1;
    in.Data.R = rgb.data() + 2;
    in.Data.Pitch = rgbPitch;
    out.Data.Y = y.data();
    out.Data.UV = uv.data();
    out.Data.Pitch = nv12Pitch;
  }
  mfxFrameInfo Info(mfxU32 fourcc) const {
    mfxFrameInfo info = {};
    info.FourCC = fourcc;
    // The frame size is rounded up to 16 as the Media SDK expects, 641 becoming 656, but the
    // buffers hold just the rows of the picture itself. A conversion that went by Height instead
    // of CropH would run past them.
    info.Width = static_cast<mfxU16>((width + 15) & ~15);
    info.Height = static_cast<mfxU16>((height + 15) & ~15);
    info.CropW = width;
    info.CropH = height;
    info.ChromaFormat = MFX_CHROMAFORMAT_YUV420;
    return info;
  }
  void SetPixel(int x, int row, mfxU8 r, mfxU8 g, mfxU8 b) {
    mfxU8* p = rgb.data() + row * rgbPitch + x * 4;
    p[0] = b;
    p[1] = g;
    p[2] = r;
    // A non-zero alpha, so that a conversion that mixed it into a colour would miss the expected
    // values.
    p[3] = 0x77;
  }
  mfxU8 Y(int x, int row) const { return y[row * nv12Pitch + x]; }
  // Here x and row count chroma samples, half the luma resolution in both directions; U and V
  // alternate, so pair x starts at byte 2 * x.
  mfxU8 U(int x, int row) const { return uv[row * nv12Pitch + 2 * x]; }
  mfxU8 V(int x, int row) const { return uv[row * nv12Pitch + 2 * x + 1]; }

  static constexpr mfxU8 kSentinel = 0xEE;
  mfxU16 width, height, rgbPitch, nv12Pitch;
  std::vector<mfxU8> rgb, y, uv;
  mfxFrameSurface1 in, out;
};

// The colour formula on one pixel and on the sum of a 2x2 block.
int ExpectedY(int r, int g, int b) { return (16843 * r + 33030 * g + 6423 * b + 0x108000) >> 16; }
// The arguments are sums over four pixels, so the shift is 18 where luma has 16, and the 128
// offset is scaled to match. Four blue pixels sum to 1020: (28770 * 1020 + 0x2008000) >> 18 = 240.
int ExpectedU(int r, int g, int b) { return (28770 * b - 19071 * g - 9699 * r + 0x2008000) >> 18; }
// The three coefficients add up to zero, as they do for U, so any grey gives exactly 128.
int ExpectedV(int r, int g, int b) { return (28770 * r - 24117 * g - 4653 * b + 0x2008000) >> 18; }

// The expected numbers are written out instead of taken from the Expected functions, so a mistake
// shared by those and the conversion would still show. A uniform 2x2 block is the smallest picture
// with a chroma pair; red's luma, for instance, is (16843 * 255 + 0x108000) >> 16 = 82.
TEST(CscConversion, PrimaryColoursGiveTheirLimitedRangeValues) {
  const struct {
    mfxU8 r, g, b;
    int y, u, v;
  } cases[] = {
      {255, 255, 255, 235, 128, 128}, {0, 0, 0, 16, 128, 128},     {255, 0, 0, 82, 90, 240},
      {0, 255, 0, 145, 53, 34},       {0, 0, 255, 41, 240, 110},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.r) << "," << int(c.g) << "," << int(c.b));
    Pictures p(2, 2);
    for (int row = 0; row < 2; ++row)
      for (int x = 0; x < 2; ++x) p.SetPixel(x, row, c.r, c.g, c.b);
    ConvertBgraToNv12Block(p.y.data(), p.nv12Pitch, p.uv.data(), p.nv12Pitch, p.rgb.data(), p.rgbPitch, 2, 2);
    for (int row = 0; row < 2; ++row)
      for (int x = 0; x < 2; ++x) EXPECT_EQ(c.y, p.Y(x, row));
    EXPECT_EQ(c.u, p.U(0, 0));
    EXPECT_EQ(c.v, p.V(0, 0));
  }
}

// A plug-in attached to a core of the test's own, counting the references
// the plug-in takes on surfaces.
class CscPluginTest : public ::testing::Test {
 protected:
  // Fills in just the two reference services; the rest of the table stays null. The lambdas
  // capture nothing, as they must convert to plain function pointers, and find the fixture through
  // pthis. Counting in the fixture as well as in Locked lets a test check the balance over all
  // surfaces at once.
  void SetUp() override {
    std::memset(&core_, 0, sizeof(core_));
    core_.pthis = this;
    core_.IncreaseReference = [](mfxHDL pthis, mfxFrameData* data) -> mfxStatus {
      ++static_cast<CscPluginTest*>(pthis)->references_;
      ++data->Locked;
      return MFX_ERR_NONE;
    };
    core_.DecreaseReference = [](mfxHDL pthis, mfxFrameData* data) -> mfxStatus {
      --static_cast<CscPluginTest*>(pthis)->references_;
      --data->Locked;
      return MFX_ERR_NONE;
    };
  }
  // The formats come from the surfaces themselves, so a test that changes a surface's Info must do
  // so before calling this or Start; Submit refuses a picture that differs from the parameters.
  mfxVideoParam Params(const Pictures& p, mfxU16 asyncDepth = 2) const {
    mfxVideoParam par = {};
    par.AsyncDepth = asyncDepth;
    par.vpp.In = p.in.Info;
    par.vpp.Out = p.out.Info;
    return par;
  }
  // Attached, initialised and given the aux parameters, as the host does.
  void Start(const Pictures& p, mfxU32 flip, mfxU16 asyncDepth = 2) {
    // The order matters: Init fails until PluginInit has attached the core. A failing ASSERT
    // leaves this function only, and the calling test goes on.
    ASSERT_EQ(MFX_ERR_NONE, plugin_.PluginInit(&core_));
    mfxVideoParam par = Params(p, asyncDepth);
    ASSERT_EQ(MFX_ERR_NONE, plugin_.Init(&par));
    CSCAuxParams aux = {flip, 1};
    ASSERT_EQ(MFX_ERR_NONE, plugin_.SetAuxParams(&aux, sizeof(aux)));
  }
  // One picture through Submit, Execute while working, FreeResources.
  mfxStatus Convert(Pictures* p) {
    mfxHDL in[1] = {&p->in};
    mfxHDL out[1] = {&p->out};
    mfxThreadTask task = nullptr;
    mfxStatus status = plugin_.Submit(in, 1, out, 1, &task);
    // A refused submission has produced no task, so there is nothing to execute or free.
    if (status != MFX_ERR_NONE) return status;
    mfxStatus executed = MFX_TASK_WORKING;
    // The part number rises by one per call for as long as the plug-in reports more work, as the
    // SDK's scheduler does. MFX_TASK_DONE has the same value as MFX_ERR_NONE, so a finished task
    // counts as success below.
    for (mfxU32 part = 0; executed == MFX_TASK_WORKING; ++part) executed = plugin_.Execute(task, 0, part);
    // Runs after a failed Execute too, since this is where the surface references are given back.
    // The execution error takes precedence in the result.
    status = plugin_.FreeResources(task, executed);
    return executed != MFX_ERR_NONE ? executed : status;
  }

  CSCPlugin plugin_;
  mfxCoreInterface core_;
  int references_ = 0;
};

// A picture of distinct pixels, so that every misplaced row or column shows.
void Paint(Pictures* p) {
  for (int row = 0; row < p->height; ++row)
    for (int x = 0; x < p->width; ++x)
      p->SetPixel(x, row, static_cast<mfxU8>(x * 7 + row * 3), static_cast<mfxU8>(x * 5 + row * 11),
                  static_cast<mfxU8>(255 - x * 3 - row));
}

// Pixel (x, row) of the picture as the plug-in should read it.
const mfxU8* Source(const Pictures& p, int x, int row, bool flip) {
  // A bottom-up picture is read from its last row: of 6 rows, output row 0 comes from source row
  // 5.
  const int sourceRow = flip ? p.height - 1 - row : row;
  return p.rgb.data() + sourceRow * p.rgbPitch + x * 4;
}

void ExpectConverted(const Pictures& p, bool flip) {
  // Only whole 2x2 blocks are compared, so 641x481 would be checked as 640x480. The odd edge is
  // the business of the test that looks for sentinels.
  const int width = p.width & ~1, height = p.height & ~1;
  for (int row = 0; row < height; row += 2) {
    for (int x = 0; x < width; x += 2) {
      int sumR = 0, sumG = 0, sumB = 0;
      for (int dy = 0; dy < 2; ++dy) {
        for (int dx = 0; dx < 2; ++dx) {
          const mfxU8* s = Source(p, x + dx, row + dy, flip);
          ASSERT_EQ(ExpectedY(s[2], s[1], s[0]), p.Y(x + dx, row + dy)) << x + dx << "," << row + dy;
          // Source bytes are in B, G, R order. The sums go undivided into the chroma formulas,
          // whose shift does the averaging, so no rounding happens in between.
          sumR += s[2];
          sumG += s[1];
          sumB += s[0];
        }
      }
      ASSERT_EQ(ExpectedU(sumR, sumG, sumB), p.U(x / 2, row / 2)) << x << "," << row;
      ASSERT_EQ(ExpectedV(sumR, sumG, sumB), p.V(x / 2, row / 2)) << x << "," << row;
    }
  }
}

// Makes the calls one by one instead of through Start and Convert, so that the reference count can
// be checked while the task is still held. Each flip value gets a new plug-in.
TEST_F(CscPluginTest, ConvertsTopDownAndBottomUpPicturesUpright) {
  for (mfxU32 flip : {0u, 1u}) {
    SCOPED_TRACE(flip);
    CSCPlugin plugin;
    Pictures p(32, 6);
    Paint(&p);
    ASSERT_EQ(MFX_ERR_NONE, plugin.PluginInit(&core_));
    mfxVideoParam par = Params(p);
    ASSERT_EQ(MFX_ERR_NONE, plugin.Init(&par));
    CSCAuxParams aux = {flip, 1};
    ASSERT_EQ(MFX_ERR_NONE, plugin.SetAuxParams(&aux, sizeof(aux)));
    EXPECT_EQ(0u, plugin.RowRanges()[0].firstRow);
    // The last row is inclusive: 6 rows on a single range run from 0 to 5.
    EXPECT_EQ(5u, plugin.RowRanges()[0].lastRow);
    mfxHDL in[1] = {&p.in};
    mfxHDL out[1] = {&p.out};
    mfxThreadTask task = nullptr;
    ASSERT_EQ(MFX_ERR_NONE, plugin.Submit(in, 1, out, 1, &task));
    EXPECT_EQ(2, references_) << "both surfaces referenced while the task is busy";
    EXPECT_EQ(MFX_TASK_DONE, plugin.Execute(task, 0, 0));
    // The single range was part 0, so part 1 has no rows to convert and must answer without an
    // error.
    EXPECT_EQ(MFX_ERR_NONE, plugin.Execute(task, 0, 1)) << "beyond the one range";
    EXPECT_EQ(MFX_ERR_NONE, plugin.FreeResources(task, MFX_TASK_DONE));
    EXPECT_EQ(0, references_);
    ExpectConverted(p, flip == 1);
  }
}

// The cases cover an odd width, an odd height and both at once. The output pitch is rounded up to
// 16, which leaves padding after the odd column, so a stray write there stays inside the buffer
// and is caught by the sentinel instead of corrupting the next row.
TEST_F(CscPluginTest, AnOddLastColumnOrRowIsLeftAsItWas) {
  const struct {
    mfxU16 width, height;
  } cases[] = {{641, 4}, {6, 481}, {7, 5}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
    CSCPlugin plugin;
    Pictures p(c.width, c.height, static_cast<mfxU16>((c.width + 15) & ~15));
    Paint(&p);
    ASSERT_EQ(MFX_ERR_NONE, plugin.PluginInit(&core_));
    mfxVideoParam par = Params(p);
    ASSERT_EQ(MFX_ERR_NONE, plugin.Init(&par));
    CSCAuxParams aux = {0, 1};
    ASSERT_EQ(MFX_ERR_NONE, plugin.SetAuxParams(&aux, sizeof(aux)));
    mfxHDL in[1] = {&p.in};
    mfxHDL out[1] = {&p.out};
    mfxThreadTask task = nullptr;
    ASSERT_EQ(MFX_ERR_NONE, plugin.Submit(in, 1, out, 1, &task));
    ASSERT_EQ(MFX_TASK_DONE, plugin.Execute(task, 0, 0));
    ASSERT_EQ(MFX_ERR_NONE, plugin.FreeResources(task, MFX_TASK_DONE));
    ExpectConverted(p, false);
    if (c.width & 1) {
      for (int row = 0; row < c.height; ++row) EXPECT_EQ(Pictures::kSentinel, p.Y(c.width - 1, row)) << row;
      for (int row = 0; row < c.height / 2; ++row) {
        // At width 641 the 320 whole chroma pairs fill bytes 0 to 639, so byte 640 must still hold
        // the sentinel.
        EXPECT_EQ(Pictures::kSentinel, p.uv[row * p.nv12Pitch + c.width - 1]) << row;
      }
    }
    if (c.height & 1) {
      // The whole last row is checked, its odd corner included.
      for (int x = 0; x < c.width; ++x) EXPECT_EQ(Pictures::kSentinel, p.Y(x, c.height - 1)) << x;
    }
  }
}

TEST_F(CscPluginTest, TheOutputCropOffsetMovesTheDestinationOnly) {
  Pictures p(4, 4, 16);
  Paint(&p);
  // Larger planes, 8 luma and 4 chroma rows of 16 bytes, to hold a 4x4 picture at an offset.
  // Assigning may move the storage, so the surface's pointers are set again below.
  p.y.assign(16 * 8, Pictures::kSentinel);
  p.uv.assign(16 * 4, Pictures::kSentinel);
  p.out.Data.Y = p.y.data();
  p.out.Data.UV = p.uv.data();
  // Set before Start, which copies Info into the parameters that Submit compares against.
  p.out.Info.CropX = 4;
  p.out.Info.CropY = 2;
  Start(p, 0);
  ASSERT_EQ(MFX_ERR_NONE, Convert(&p));
  const mfxU8* s = Source(p, 0, 0, false);
  // The source's top-left pixel lands in row 2, column 4, which is byte 36: the input itself is
  // read without an offset.
  EXPECT_EQ(ExpectedY(s[2], s[1], s[0]), p.y[2 * 16 + 4]);
  EXPECT_EQ(Pictures::kSentinel, p.y[0]);
  // Chroma moves down by half of CropY, one row, but sideways by the full 4 bytes, since two
  // pixels share a two-byte pair. Byte 4 of row 0 would be hit if the vertical offset were left
  // out.
  EXPECT_NE(Pictures::kSentinel, p.uv[1 * 16 + 4]);
  EXPECT_EQ(Pictures::kSentinel, p.uv[4]);
}

// Takes one plug-in through its life from before PluginInit to after PluginClose. The steps depend
// on each other: every expected answer belongs to the state that the calls above it have left.
TEST_F(CscPluginTest, ProtocolAnswers) {
  Pictures p(16, 16);
  // Init before the core is attached, and with a format other than RGB4 -> NV12.
  mfxVideoParam par = Params(p);
  EXPECT_EQ(MFX_ERR_NULL_PTR, plugin_.Init(&par));
  ASSERT_EQ(MFX_ERR_NONE, plugin_.PluginInit(&core_));
  EXPECT_EQ(MFX_ERR_NULL_PTR, plugin_.Init(nullptr));
  mfxVideoParam nv12 = par;
  nv12.vpp.In.FourCC = MFX_FOURCC_NV12;
  EXPECT_EQ(MFX_ERR_INVALID_VIDEO_PARAM, plugin_.Init(&nv12));
  mfxVideoParam yv12 = par;
  yv12.vpp.Out.FourCC = MFX_FOURCC_YV12;
  EXPECT_EQ(MFX_ERR_INVALID_VIDEO_PARAM, plugin_.Init(&yv12));

  mfxPluginParam pluginParam = {};
  EXPECT_EQ(MFX_ERR_NULL_PTR, plugin_.GetPluginParam(nullptr));
  ASSERT_EQ(MFX_ERR_NONE, plugin_.GetPluginParam(&pluginParam));
  EXPECT_EQ(MFX_THREADPOLICY_SERIAL, pluginParam.ThreadPolicy);
  EXPECT_EQ(1u, pluginParam.MaxThreadNum);

  // Before Init nothing runs.
  mfxHDL in[1] = {&p.in};
  mfxHDL out[1] = {&p.out};
  mfxThreadTask task = nullptr;
  // The core is attached by now, but the Init calls so far have all been refused, and a refused
  // Init must not count as one.
  EXPECT_EQ(MFX_ERR_NOT_INITIALIZED, plugin_.Submit(in, 1, out, 1, &task));

  ASSERT_EQ(MFX_ERR_NONE, plugin_.Init(&par));
  EXPECT_EQ(MFX_ERR_NULL_PTR, plugin_.SetAuxParams(nullptr, 8));
  CSCAuxParams aux = {0, 1};
  // The size has to be that of the whole structure: 4 bytes are refused and 8 accepted.
  EXPECT_EQ(MFX_ERR_INVALID_VIDEO_PARAM, plugin_.SetAuxParams(&aux, 4));
  EXPECT_EQ(MFX_ERR_NONE, plugin_.SetAuxParams(&aux, 8));

  EXPECT_EQ(MFX_ERR_NULL_PTR, plugin_.Submit(nullptr, 1, out, 1, &task));
  EXPECT_EQ(MFX_ERR_NULL_PTR, plugin_.Submit(in, 1, out, 1, nullptr));
  EXPECT_EQ(MFX_ERR_UNSUPPORTED, plugin_.Submit(in, 2, out, 1, &task));
  // A surface whose picture differs from the parameters.
  Pictures other(16, 8);
  mfxHDL otherIn[1] = {&other.in};
  // Both heights, 8 and 16, give a frame Height of 16, so CropH alone tells this picture from the
  // configured one.
  EXPECT_EQ(MFX_ERR_INVALID_VIDEO_PARAM, plugin_.Submit(otherIn, 1, out, 1, &task));
  EXPECT_EQ(0, references_) << "a refused submission takes no reference";

  // A task without its processor.
  CSCTask orphan = {&p.in, &p.out, 1, nullptr};
  EXPECT_EQ(MFX_ERR_NULL_PTR, plugin_.Execute(&orphan, 0, 0));

  EXPECT_EQ(MFX_ERR_NONE, plugin_.Close());
  // The same task that was a null pointer error before Close now reports the missing
  // initialisation, so the plug-in's own state is checked ahead of the task.
  EXPECT_EQ(MFX_ERR_NOT_INITIALIZED, plugin_.Execute(&orphan, 0, 0));
  EXPECT_EQ(MFX_ERR_NOT_INITIALIZED, plugin_.FreeResources(&orphan, MFX_ERR_NONE));
  EXPECT_EQ(MFX_ERR_NONE, plugin_.PluginClose());
}

// The task count is the async depth but at least 2, while the suggested surfaces are the depth
// plus one without that minimum: depth 0 gives 2 tasks and 1 surface, depth 4 gives 4 and 5.
TEST_F(CscPluginTest, TasksFollowTheAsyncDepth) {
  const struct {
    mfxU16 asyncDepth;
    mfxU32 tasks;
    mfxU16 suggested;
  } cases[] = {{0, 2, 1}, {1, 2, 2}, {2, 2, 3}, {4, 4, 5}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.asyncDepth);
    CSCPlugin plugin;
    Pictures p(16, 16);
    ASSERT_EQ(MFX_ERR_NONE, plugin.PluginInit(&core_));
    mfxVideoParam par = Params(p, c.asyncDepth);
    ASSERT_EQ(MFX_ERR_NONE, plugin.Init(&par));
    EXPECT_EQ(c.tasks, plugin.TaskCount());
    mfxFrameAllocRequest in = {}, out = {};
    in.Type = out.Type = 0x1234;
    ASSERT_EQ(MFX_ERR_NONE, plugin.QueryIOSurf(&par, &in, &out));
    EXPECT_EQ(1, in.NumFrameMin);
    EXPECT_EQ(1, out.NumFrameMin);
    EXPECT_EQ(c.suggested, in.NumFrameSuggested);
    EXPECT_EQ(c.suggested, out.NumFrameSuggested);
    EXPECT_EQ(MFX_FOURCC_RGB4, in.Info.FourCC);
    EXPECT_EQ(MFX_FOURCC_NV12, out.Info.FourCC);
    EXPECT_EQ(0x1234, in.Type) << "the caller's type stays";

    // Every task busy: the host is told to come back.
    std::vector<std::unique_ptr<Pictures>> pictures;
    // One picture more than there are tasks; the last is for the submission that finds them all
    // busy. They are allocated singly because a surface points into its own object, which must
    // therefore stay in place.
    for (mfxU32 i = 0; i <= c.tasks; ++i) pictures.emplace_back(new Pictures(16, 16));
    std::vector<mfxThreadTask> tasks;
    for (mfxU32 i = 0; i < c.tasks; ++i) {
      mfxHDL inputs[1] = {&pictures[i]->in};
      mfxHDL outputs[1] = {&pictures[i]->out};
      mfxThreadTask task = nullptr;
      ASSERT_EQ(MFX_ERR_NONE, plugin.Submit(inputs, 1, outputs, 1, &task));
      tasks.push_back(task);
    }
    mfxHDL inputs[1] = {&pictures[c.tasks]->in};
    mfxHDL outputs[1] = {&pictures[c.tasks]->out};
    mfxThreadTask task = nullptr;
    EXPECT_EQ(MFX_WRN_DEVICE_BUSY, plugin.Submit(inputs, 1, outputs, 1, &task));
    // Nothing has been executed; freeing alone must make the task available again and give back
    // its references.
    ASSERT_EQ(MFX_ERR_NONE, plugin.FreeResources(tasks[0], MFX_ERR_NONE));
    EXPECT_EQ(MFX_ERR_NONE, plugin.Submit(inputs, 1, outputs, 1, &task));
    EXPECT_EQ(tasks[0], task) << "the freed task is taken again";
    // Starts at 1 because tasks[0] was freed above and taken again as task, which the next line
    // frees.
    for (mfxU32 i = 1; i < c.tasks; ++i) plugin.FreeResources(tasks[i], MFX_ERR_NONE);
    plugin.FreeResources(task, MFX_ERR_NONE);
    EXPECT_EQ(0, references_);
  }
}

// A frame allocator that hands out one NV12 frame in memory of its own.
struct OneFrameAllocator {
  OneFrameAllocator() {
    // Alloc, GetHDL and Free stay null, so a plug-in may use Lock and Unlock only. Since pthis
    // points at this object, it must not be copied or moved while in use.
    std::memset(&allocator, 0, sizeof(allocator));
    allocator.pthis = this;
    allocator.Lock = [](mfxHDL pthis, mfxMemId, mfxFrameData* data) -> mfxStatus {
      auto* self = static_cast<OneFrameAllocator*>(pthis);
      // Counted before the answer is chosen, so refused locks count as well.
      ++self->locks;
      if (self->lockAnswer != MFX_ERR_NONE) return self->lockAnswer;
      data->Y = self->y.data();
      data->UV = self->uv.data();
      data->Pitch = 16;
      return MFX_ERR_NONE;
    };
    allocator.Unlock = [](mfxHDL pthis, mfxMemId, mfxFrameData* data) -> mfxStatus {
      auto* self = static_cast<OneFrameAllocator*>(pthis);
      ++self->unlocks;
      // Clearing the planes returns the surface to the state it had before the lock, so a second
      // conversion has to lock it again.
      data->Y = data->UV = nullptr;
      return MFX_ERR_NONE;
    };
  }
  mfxFrameAllocator allocator;
  std::vector<mfxU8> y = std::vector<mfxU8>(16 * 16, 0);
  std::vector<mfxU8> uv = std::vector<mfxU8>(16 * 8, 0);
  int locks = 0, unlocks = 0;
  mfxStatus lockAnswer = MFX_ERR_NONE;
};

TEST_F(CscPluginTest, SurfacesWithoutPlanesAreLockedThroughTheAllocator) {
  OneFrameAllocator frames;
  Pictures p(16, 16);
  Paint(&p);
  // Without planes and with a memory id, the output looks like a surface in an allocator's
  // keeping. The id's value does not matter, as the allocator above ignores it.
  p.out.Data.Y = p.out.Data.UV = nullptr;
  p.out.Data.MemId = reinterpret_cast<mfxMemId>(1);
  plugin_.SetFrameAllocator(&frames.allocator);
  Start(p, 0);
  ASSERT_EQ(MFX_ERR_NONE, Convert(&p));
  EXPECT_EQ(1, frames.locks);
  EXPECT_EQ(1, frames.unlocks);
  const mfxU8* s = Source(p, 3, 5, false);
  // Pixel (3, 5) at a pitch of 16 is byte 83 of the allocator's own memory, which shows that the
  // output went there.
  EXPECT_EQ(ExpectedY(s[2], s[1], s[0]), frames.y[5 * 16 + 3]);

  // A lock that fails stops the picture with the allocator's answer.
  frames.lockAnswer = MFX_ERR_DEVICE_FAILED;
  EXPECT_EQ(MFX_ERR_DEVICE_FAILED, Convert(&p));
  // The failed picture must give back its references like a converted one.
  EXPECT_EQ(0, references_);
}

TEST_F(CscPluginTest, ASystemMemorySurfaceWithAMemoryIdIsRefused) {
  Pictures p(16, 16);
  // The input now has both plane pointers and a memory id, and no allocator is set here.
  p.in.Data.MemId = reinterpret_cast<mfxMemId>(1);
  Start(p, 0);
  EXPECT_EQ(MFX_ERR_UNSUPPORTED, Convert(&p));
  EXPECT_EQ(0, references_);
}

TEST_F(CscPluginTest, ShortRowsAreNeverReadOrWrittenPastTheirEnd) {
  Pictures p(16, 4);
  // 16 pixels need 64 bytes a row but the pitch says 60. The picture must be refused before the
  // first pixel is written, which the sentinel shows.
  p.in.Data.Pitch = 16 * 4 - 4;
  Start(p, 0);
  EXPECT_EQ(MFX_ERR_NOT_ENOUGH_BUFFER, Convert(&p));
  EXPECT_EQ(Pictures::kSentinel, p.Y(0, 0));
}

}  // namespace

namespace {

// A plug-in that records how its host drives it.
class RecordingPlugin : public MFXPluginBase {
 public:
  explicit RecordingPlugin(std::vector<std::string>* log) : log_(log) {}
  // The log is written to even during destruction, so it must outlive the plug-in.
  ~RecordingPlugin() override { log_->push_back("destroyed"); }
  mfxStatus Init(mfxVideoParam*) override { return Log("Init"); }
  mfxStatus PluginInit(mfxCoreInterface* core) override {
    // Keeps a copy of the core services, so that the test can look at the frame allocator the host
    // put into them.
    core_ = *core;
    return Log("PluginInit");
  }
  mfxStatus PluginClose() override { return Log("PluginClose"); }
  mfxStatus GetPluginParam(mfxPluginParam*) override { return Log("GetPluginParam"); }
  mfxStatus Execute(mfxThreadTask, mfxU32, mfxU32 uidA) override {
    Log("Execute " + std::to_string(uidA));
    // Part 0 asks for another call and part 1 finishes, so a host that ran Execute just once would
    // show in the log.
    return uidA == 0 ? MFX_TASK_WORKING : MFX_TASK_DONE;
  }
  mfxStatus FreeResources(mfxThreadTask, mfxStatus) override { return Log("FreeResources"); }
  mfxStatus QueryIOSurf(mfxVideoParam* par, mfxFrameAllocRequest* in, mfxFrameAllocRequest* out) override {
    in->Info = par->vpp.In;
    out->Info = par->vpp.Out;
    // An arbitrary number that the test can recognise in the host's answer for both ends of the
    // chain.
    in->NumFrameSuggested = out->NumFrameSuggested = 3;
    return Log("QueryIOSurf");
  }
  void Release() override {
    // Logged before the object goes. The "destroyed" entry that follows then proves that the
    // plug-in ended through Release, not by a plain delete from the host.
    Log("Release");
    delete this;
  }
  mfxStatus Close() override { return Log("Close"); }
  mfxStatus SetAuxParams(void* block, int size) override {
    // Copied only when the size fits, while the log records the size in any case.
    if (size == sizeof(CSCAuxParams)) aux_ = *static_cast<CSCAuxParams*>(block);
    return Log("SetAuxParams " + std::to_string(size));
  }
  mfxStatus SetHandle(mfxHandleType, mfxHDL) override { return Log("SetHandle"); }
  mfxStatus SetFrameAllocator(mfxFrameAllocator*) override { return Log("SetFrameAllocator"); }
  mfxStatus Submit(const mfxHDL*, mfxU32, const mfxHDL*, mfxU32, mfxThreadTask* task) override {
    *task = this;
    return Log("Submit");
  }

  CSCAuxParams aux_ = {};
  mfxCoreInterface core_ = {};

 private:
  mfxStatus Log(const std::string& call) {
    log_->push_back(call);
    return MFX_ERR_NONE;
  }
  std::vector<std::string>* log_;
};

// The factory is a plain function without arguments, so the log reaches it through this global,
// which must be set before the host makes its plug-in. g_made does not own the plug-in and dangles
// once the host has released it.
std::vector<std::string>* g_hostLog = nullptr;
RecordingPlugin* g_made = nullptr;
MFXPlugin* MakeRecordingPlugin() { return g_made = new RecordingPlugin(g_hostLog); }

TEST(CscPluginHost, DrivesThePluginInTheOrderTheMediaSdkWould) {
  std::vector<std::string> log;
  g_hostLog = &log;
  mfxFrameAllocator allocator = {};
  allocator.pthis = &allocator;
  Pictures p(16, 16);
  mfxVideoParam plugin = {};
  plugin.vpp.In = p.in.Info;
  plugin.vpp.Out = p.out.Info;
  // The plug-in's output is already what the encoder takes: no VPP after it.
  mfxVideoParam after = plugin;
  // With input and output now the same, the second stage has nothing to do; HasStageAfter below
  // checks that the host noticed.
  after.vpp.In = p.out.Info;
  {
    // The inner scope ends the host before the log is compared, because the closing calls are
    // expected in it as well.
    MFXVideoVPPPlugin host(nullptr);
    ASSERT_EQ(MFX_ERR_NONE, host.SetPluginFactory(&MakeRecordingPlugin));
    CSCAuxParams aux = {1, 1};
    // Handed over before the plug-in is initialised. The log has SetAuxParams after Init, so the
    // host has to keep the values until then.
    ASSERT_EQ(MFX_ERR_NONE, host.SetAuxParams(&aux, sizeof(aux)));
    ASSERT_EQ(MFX_ERR_NONE, host.SetFrameAllocator(&allocator));
    mfxFrameAllocRequest requests[2] = {};
    ASSERT_EQ(MFX_ERR_NONE, host.QueryIOSurf(&plugin, requests, &after));
    EXPECT_EQ(3, requests[0].NumFrameSuggested);
    EXPECT_EQ(3, requests[1].NumFrameSuggested) << "the plug-in's output is the chain's";
    ASSERT_EQ(MFX_ERR_NONE, host.Init(&plugin, nullptr, &after));
    EXPECT_FALSE(host.HasStageAfter());
    EXPECT_EQ(1u, g_made->aux_.Flip);
    EXPECT_EQ(&allocator, g_made->core_.FrameAllocator.pthis) << "the core services carry the frame allocator";
    // Starts out non-null, so that the null found afterwards must have been written by the call.
    mfxSyncPoint sync = reinterpret_cast<mfxSyncPoint>(1);
    EXPECT_EQ(MFX_ERR_NONE, host.RunFrameVPPAsync(&p.in, &p.out, nullptr, &sync));
    EXPECT_EQ(nullptr, sync) << "the picture is done when the call returns";
    // A null input asks for pictures still held back. There are none, and the log shows no second
    // Submit for it.
    EXPECT_EQ(MFX_ERR_MORE_DATA, host.RunFrameVPPAsync(nullptr, &p.out, nullptr, &sync));
  }
  // The whole sequence is compared, so an extra, missing or reordered call fails the test. The
  // allocator and surface query come before PluginInit, and Close and PluginClose before Release.
  EXPECT_EQ((std::vector<std::string>{"SetFrameAllocator", "QueryIOSurf", "PluginInit", "Init", "SetAuxParams 8",
                                      "Submit", "Execute 0", "Execute 1", "FreeResources", "Close", "PluginClose",
                                      "Release", "destroyed"}),
            log);
  // The log is a local variable, so the global must not keep its address.
  g_hostLog = nullptr;
}

}  // namespace
