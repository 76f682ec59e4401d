// swe_host: codes an 8-bit 4:2:0 .y4m clip with the software H.264 encoder,
// writes the stream and, on request, the reconstructed pictures.
// Exit codes: 0 success, 1 input or encoding failure, 2 bad options.
#include "EngineStats.h"
#include "FrameReadAhead.h"
#include "sequence/H264VideoEncoder.h"
#include "HostOptions.h"
#include "ReconWriter.h"
#include "ReconstructionLink.h"
#include "StreamWriter.h"
#include "Y4mReader.h"

#include "dispatch/CpuDispatch.h"

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

using namespace SweHost;

namespace {

int Fail(const std::string& message) {
  std::fprintf(stderr, "swe_host: %s\n", message.c_str());
  return 1;
}

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Returns a frame that never reached GetFrame to the encoder's free frames.
struct InputFrameGuard {
  SWE::H264EncoderFrame* frame = nullptr;
  ~InputFrameGuard() { SWE::ReleaseInputFrame(&frame); }
};

std::string StatusText(SWE::Status status) {
  char text[16];
  std::snprintf(text, sizeof(text), "%ld", static_cast<long>(status));
  return text;
}

// The bytes of what one GetFrame call produced, handed to put(data, size)
// piece by piece; RTP packets go out with a 2-byte big-endian length each,
// as RTP is framed on a byte stream. False for a packet too long for its
// length or a piece put refuses.
template <typename Put>
bool PutAccessUnit(const SWE::MediaData& unit, Packaging packaging, Put put) {
  if (unit.GetDataSize() == 0) return true;
  if (packaging != Packaging::Rtp) return put(unit.GetDataPointer(), static_cast<size_t>(unit.GetDataSize()));
  for (int32_t i = 0; i < unit.m_Packets.Count(); ++i) {
    const auto& packet = unit.m_Packets[i];
    if (packet.m_PacketSize < 0 || packet.m_PacketSize > 0xFFFF) return false;  // no 2-byte length for it
    const uint8_t length[2] = {static_cast<uint8_t>(packet.m_PacketSize >> 8),
                               static_cast<uint8_t>(packet.m_PacketSize)};
    if (!put(length, 2) || !put(packet.m_pPacket, static_cast<size_t>(packet.m_PacketSize))) return false;
  }
  return true;
}

// Result of one GetFrame call as the host sees it.
enum class Outcome { Coded, Drained, Failed };

Outcome Classify(SWE::Status status, bool draining, std::string* error) {
  if (status == SWE::SWE_OK || status == SWE::SWE_NO_OUTPUT_YET) return Outcome::Coded;
  if (status == SWE::SWE_END_OF_DATA && draining) return Outcome::Drained;
  if (status == SWE::SWE_NOT_IMPLEMENTED)
    *error = "this encoder build cannot code pictures yet: GetFrame is not implemented (status " +
             StatusText(status) + ")";
  else
    *error = std::string(draining ? "draining the encoder" : "encoding") + " failed (status " + StatusText(status) + ")";
  return Outcome::Failed;
}

// The slot a --cpu choice forces; false when this processor lacks its
// instructions, which would otherwise end the program on the first of them.
bool ForcedSlot(CpuSlot choice, CpuDispatchSlot* slot) {
  CpuFeatureRecord f;
  GetCpuFeatureRecord(&f);
  switch (choice) {
    case CpuSlot::Sse:
      *slot = CPU_SLOT_SSE;
      return f.mmx && f.sse;
    case CpuSlot::Sse2:
      *slot = CPU_SLOT_SSE2;
      return f.sse2 != 0;
    case CpuSlot::Sse3:
      *slot = CPU_SLOT_SSE3;
      return f.sse2 && f.sse3;
    default:
      *slot = CPU_SLOT_GENERIC;
      return true;
  }
}

// Wall time spent inside the encoder's calls, for --time.
struct EncodeClock {
  std::chrono::steady_clock::duration total{};
  template <typename Call>
  auto operator()(Call call) {
    const auto start = std::chrono::steady_clock::now();
    auto result = call();
    total += std::chrono::steady_clock::now() - start;
    return result;
  }
  double Seconds() const { return std::chrono::duration<double>(total).count(); }
};

// Reads the next frame of the clip and loads it into the encoder: with fill
// (the clip has the coded picture size) straight into one of the encoder's
// frames, without the pass through a whole-frame buffer; otherwise (the
// encoder resizes it) through samples and load. The read's result as
// Y4mReader::ReadFrame gives it; for a frame the load's status and the
// loaded frame (none when the read failed).
FrameResult ReadInput(Y4mReader& reader, SWE::H264VideoEncoder& encoder, bool fill, const LoadFrame& load,
                      std::vector<uint8_t>* samples, SWE::H264EncoderFrame** frame, int32_t* status,
                      std::string* error) {
  if (!fill) {
    const FrameResult result = reader.ReadFrame(samples, error);
    if (result == FrameResult::Frame) *status = load(*samples, frame);
    return result;
  }
  const FrameResult marker = reader.ReadFrameMarker(error);
  if (marker != FrameResult::Frame) return marker;
  *status = encoder.AcquireInputFrameToFill(frame);
  if (*status != 0 || *frame == nullptr) return FrameResult::Frame;
  SWE::H264EncoderFrame* f = *frame;
  const size_t w = static_cast<size_t>(f->m_picWidth), h = static_cast<size_t>(f->m_picHeight);
  const PlaneRows planes[3] = {{f->m_pY, f->m_pitch, w, h},
                               {f->m_pU, f->m_pitch, w / 2, h / 2},
                               {f->m_pV, f->m_pitch, w / 2, h / 2}};
  if (reader.ReadFrameInto(planes, error)) return FrameResult::Frame;
  SWE::ReleaseInputFrame(frame);
  return FrameResult::Error;
}

}  // namespace

int main(int argc, char** argv) {
  HostOptions options;
  std::string error;
  if (!ParseHostOptions(std::vector<std::string>(argv + 1, argv + argc), &options, &error)) {
    std::fprintf(stderr, "swe_host: %s\n(swe_host --help lists the options)\n", error.c_str());
    return 2;
  }
  if (options.help) {
    std::fputs(HostUsage(), stdout);
    return 0;
  }

  Y4mFile clip;
  if (!OpenY4mFile(options.input, &clip, &error)) return Fail(error);
  const Y4mHeader& header = clip.reader->Header();
  SWE::H264EncoderParams& params = options.params;
  ApplyClip(header.width, header.height, header.rateNum, header.rateDen, header.aspectNum, header.aspectDen, &params);

  if (options.slot == CpuSlot::Automatic) {
    InitCpuDispatch();
  } else {
    CpuDispatchSlot slot = CPU_SLOT_GENERIC;
    if (!ForcedSlot(options.slot, &slot)) return Fail("this processor lacks the instructions of the --cpu choice");
    g_cpuDispatchSlot = slot;
  }

  std::unique_ptr<SWE::H264VideoEncoder> encoder(SWE::CreateH264VideoEncoder());
  if (!encoder) return Fail("the encoder cannot be created");
  // The noise filter is enabled before Init, which checks the picture size
  // against it.
  if (options.noiseFilterMode != 0) {
    encoder->NoiseFilter()->Enable(true);
    encoder->NoiseFilter()->SetMode(options.noiseFilterMode);
  }
  if (options.mbQp) encoder->AskMbQpInEveryPicture();
  const SWE::Status initStatus = encoder->Init(&params);
  if (initStatus != SWE::SWE_OK)
    return Fail("the encoder rejects the parameters (Init status " + StatusText(initStatus) + ")");
  if (options.threads > 0) {
    SWE::H264EncoderParams info;
    if (encoder->GetInfo(&info) == SWE::SWE_OK && info.num_threads != options.threads)
      std::fprintf(stderr, "swe_host: note: the encoder runs %ld worker threads (one per slice), not %ld\n",
                   static_cast<long>(info.num_threads), static_cast<long>(options.threads));
  }
  if (options.deblockAll) encoder->Engine().deblockNonReference = 1;
  if (options.pairCheckerboard) encoder->Engine().pairCheckerboard = 1;
  const SWE::MbEngineCounters* counters = options.stats ? &encoder->CountEngineEvents() : nullptr;

  File out(std::fopen(options.output.c_str(), "wb"));
  if (!out) return Fail("cannot create output file '" + options.output + "'");
  // Reading ahead, the stream is written on a thread of its own as well.
  std::unique_ptr<StreamWriter> writer;
  if (options.readAhead) writer = std::make_unique<StreamWriter>(out.get());
  std::vector<uint8_t> written;  // one access unit's bytes for the writer's thread
  const auto write = [&](const SWE::MediaData& produced) {
    if (!writer)  // straight from the encoder's buffer into the file
      return PutAccessUnit(produced, options.packaging, [&](const uint8_t* data, size_t size) {
        return std::fwrite(data, 1, size, out.get()) == size;
      });
    written.clear();
    return PutAccessUnit(produced, options.packaging,
                         [&](const uint8_t* data, size_t size) {
                           written.insert(written.end(), data, data + size);
                           return true;
                         }) &&
           writer->Write(&written);
  };

  if (!options.sequenceHeader.empty()) {
    // Length-prefixed streams are described by an avcC box, others by NAL units.
    const bool avcc = options.packaging == Packaging::Length2 || options.packaging == Packaging::Length4;
    SWE::MediaData headers(4096);
    const SWE::Status status = encoder->GetSequenceHeader(&headers, avcc);
    if (status != SWE::SWE_OK) return Fail("no sequence header (status " + StatusText(status) + ")");
    File file(std::fopen(options.sequenceHeader.c_str(), "wb"));
    if (!file || std::fwrite(headers.GetDataPointer(), 1, headers.GetDataSize(), file.get()) != headers.GetDataSize())
      return Fail("cannot write sequence header file '" + options.sequenceHeader + "'");
  }

  File reconFile;
  std::unique_ptr<ReconWriter> recon;
  if (!options.recon.empty()) {
    reconFile.reset(std::fopen(options.recon.c_str(), "wb"));
    if (!reconFile) return Fail("cannot create reconstruction file '" + options.recon + "'");
    recon = std::make_unique<ReconWriter>(reconFile.get());
    if (!ConnectReconstructionHook(*encoder, &ReconWriter::OnPicture, recon.get()))
      return Fail("reconstructed pictures are not available: this encoder build offers no reconstruction hook");
  }

  // One access unit with its parameter sets; the margin keeps tiny pictures
  // with I_PCM macroblocks and headers inside the buffer.
  const uint32_t unitBytes = static_cast<uint32_t>(params.aligned_width) * params.aligned_height * 2 + 65536;
  SWE::MediaData unit(unitBytes);
  if (unit.GetBufferPointer() == nullptr) return Fail("no memory for the output buffer");

  // The input picture in the encoder's planar 4:2:0 form (code 0), loaded
  // into an encoder frame.
  const int32_t w = header.width, h = header.height;
  const LoadFrame load = [&encoder, w, h](const std::vector<uint8_t>& samples, SWE::H264EncoderFrame** frame) {
    const int32_t cw = (w + 1) / 2, ch = (h + 1) / 2;
    uint8_t* data = const_cast<uint8_t*>(samples.data());  // only read
    SWE::VideoData picture;
    picture.SetInfo(w, h, 0);
    picture.m_Pitches[0] = w;
    picture.m_Pitches[1] = picture.m_Pitches[2] = cw;
    picture.SetBufferPointer(data, static_cast<uint32_t>(samples.size()));
    // Chroma of an odd height has (h + 1) / 2 rows, one more than the
    // format's own plane offsets allow for.
    picture.m_Planes[1] = data + static_cast<size_t>(w) * h;
    picture.m_Planes[2] = picture.m_Planes[1] + static_cast<size_t>(cw) * ch;
    return encoder->AcquireInputFrame(&picture, frame);
  };
  // Each frame read straight into an encoder frame when the clip has the
  // encoder's picture size; the encoder's calls then hold no input copy.
  SWE::H264EncoderParams coded;
  const bool fill = encoder->GetInfo(&coded) == SWE::SWE_OK && coded.width == w && coded.height == h;
  const FillFrame readInput = [&clip, &encoder, fill, &load, samples = std::vector<uint8_t>()](
                                  SWE::H264EncoderFrame** frame, int32_t* status, std::string* error) mutable {
    return ReadInput(*clip.reader, *encoder, fill, load, &samples, frame, status, error);
  };
  int32_t inputs = 0;
  EncodeClock clock;
  // The encoder may finish a picture's work on its threads while the caller
  // reads the next input or writes the last output, so the time inside its
  // calls alone can leave work out: the loop's own wall time holds all of it.
  const auto loopStart = std::chrono::steady_clock::now();
  // Reading ahead, the reader thread also reads and loads each frame, beside
  // the coding of the one before it.
  std::unique_ptr<FrameReadAhead> ahead;
  if (options.readAhead) ahead = std::make_unique<FrameReadAhead>(*clip.reader, options.maxFrames, readInput);
  // A failure in the loop ends the reader thread before the frame in hand is
  // released: that thread looks through the same frames for the next one.
  const auto failInLoop = [&ahead](const std::string& message) {
    ahead.reset();
    return Fail(message);
  };
  for (;;) {
    if (options.maxFrames > 0 && inputs >= options.maxFrames) break;
    InputFrameGuard input;
    int32_t acquired = 0;
    const FrameResult read = ahead ? ahead->TakeLoadedFrame(&input.frame, &acquired, &error)
                                   : readInput(&input.frame, &acquired, &error);
    if (read == FrameResult::End) break;
    if (read == FrameResult::Error) return failInLoop(options.input + ": " + error);
    if (acquired != 0 || input.frame == nullptr)
      return failInLoop("the encoder cannot take input frame " + std::to_string(inputs) + " (status " +
                        StatusText(acquired) + ")");
    SWE::MarkInputFrameQueued(input.frame);
    for (int32_t key : options.keyFrames)
      if (key == inputs) encoder->SetNextFrameAsKey();
    unit.SetDataSize(0);
    const SWE::Status status = clock([&] { return encoder->GetFrame(input.frame, &unit); });
    if (Classify(status, false, &error) == Outcome::Failed)
      return failInLoop(error + " at input frame " + std::to_string(inputs));
    if (!write(unit)) return failInLoop("cannot write the stream");
    ++inputs;
  }
  if (inputs == 0) return Fail(options.input + ": the clip holds no frame");

  // Every frame held back comes out now; more calls than frames means the
  // encoder is stuck.
  for (int32_t calls = 0;; ++calls) {
    if (calls > inputs + 8) return Fail("the encoder does not finish draining");
    unit.SetDataSize(0);
    const Outcome outcome = Classify(clock([&] { return encoder->GetFrame(nullptr, &unit); }), true, &error);
    if (outcome == Outcome::Failed) return Fail(error);
    if (!write(unit)) return Fail("cannot write the stream");
    if (outcome == Outcome::Drained) break;
  }
  const double loopSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - loopStart).count();

  if (recon) {
    if (!recon->Ok()) return Fail(recon->Error());
    if (recon->Written() != inputs)
      return Fail("the encoder reported " + std::to_string(recon->Written()) + " of " + std::to_string(inputs) +
                  " reconstructed pictures in display order");
  }
  if ((writer && !writer->Finish()) || std::fflush(out.get()) != 0) return Fail("cannot write the stream");
  std::fprintf(stderr, "swe_host: %ld frames coded\n", static_cast<long>(inputs));
  if (options.time)
    std::fprintf(stderr, "swe_host: encode time %.6f s, %.3f frames/s; loop time %.6f s, %.3f frames/s\n",
                 clock.Seconds(), clock.Seconds() > 0 ? inputs / clock.Seconds() : 0.0, loopSeconds,
                 loopSeconds > 0 ? inputs / loopSeconds : 0.0);
  if (counters) std::printf("%s\n", EngineStatsLine(*counters).c_str());
  return 0;
}
