#include "CscPlugin.h"

#include <cstring>
#include <new>

#include "MfxEncoder.h"
#include "Trace.h"

void ConvertBgraToNv12Block(mfxU8* y, mfxI32 yPitch, mfxU8* uv, mfxI32 uvPitch, const mfxU8* source,
                            mfxI32 sourceStep, mfxU32 width, mfxU32 rows) {
  const mfxU32 evenWidth = width & ~1u;
  const mfxU32 pairs = rows / 2;
  for (mfxU32 k = 0; k < pairs; ++k) {
    const mfxU8* top = source + static_cast<ptrdiff_t>(2 * k) * sourceStep;
    const mfxU8* bottom = top + sourceStep;
    mfxU8* yTop = y + static_cast<ptrdiff_t>(2 * k) * yPitch;
    mfxU8* yBottom = yTop + yPitch;
    mfxU8* chroma = uv + static_cast<ptrdiff_t>(k) * uvPitch;
    for (mfxU32 x = 0; x < evenWidth; x += 2) {
      const mfxU8* pixels[4] = {top + 4 * x, top + 4 * (x + 1), bottom + 4 * x, bottom + 4 * (x + 1)};
      mfxU8* targets[4] = {yTop + x, yTop + x + 1, yBottom + x, yBottom + x + 1};
      mfxI32 sumB = 0, sumG = 0, sumR = 0;
      for (int i = 0; i < 4; ++i) {
        const mfxI32 b = pixels[i][0], g = pixels[i][1], r = pixels[i][2];
        *targets[i] = static_cast<mfxU8>((16843 * r + 33030 * g + 6423 * b + 0x108000) >> 16);
        sumB += b;
        sumG += g;
        sumR += r;
      }
      chroma[x] = static_cast<mfxU8>((28770 * sumB - 19071 * sumG - 9699 * sumR + 0x2008000) >> 18);
      chroma[x + 1] = static_cast<mfxU8>((28770 * sumR - 24117 * sumG - 4653 * sumB + 0x2008000) >> 18);
    }
  }
}

// CSCProcessor -------------------------------------------------------------

mfxStatus CSCProcessor::SetAllocator(mfxFrameAllocator* allocator) {
  m_pAlloc = allocator;
  return MFX_ERR_NONE;
}

mfxStatus CSCProcessor::Init(mfxFrameSurface1* input, mfxFrameSurface1* output) {
  m_pInput = input;
  m_pOutput = output;
  return input && output ? MFX_ERR_NONE : MFX_ERR_NULL_PTR;
}

mfxStatus CSCProcessor::LockSurface(mfxFrameSurface1* surface) {
  if (!surface) return MFX_ERR_NULL_PTR;
  if (surface->Data.Y) return surface->Data.MemId ? MFX_ERR_UNSUPPORTED : MFX_ERR_NONE;
  if (!m_pAlloc || !m_pAlloc->Lock) return MFX_ERR_NULL_PTR;
  return m_pAlloc->Lock(m_pAlloc->pthis, surface->Data.MemId, &surface->Data);
}

mfxStatus CSCProcessor::UnlockSurface(mfxFrameSurface1* surface) {
  if (!surface) return MFX_ERR_NULL_PTR;
  if (!surface->Data.Y || !surface->Data.MemId) return MFX_ERR_NONE;
  if (!m_pAlloc || !m_pAlloc->Unlock) return MFX_ERR_NULL_PTR;
  return m_pAlloc->Unlock(m_pAlloc->pthis, surface->Data.MemId, &surface->Data);
}

namespace {

mfxStatus ConvertRgb4ToNv12(const CSCRowRange& range, const mfxFrameInfo& inInfo, const mfxFrameData& in,
                            mfxFrameData& out, const mfxFrameInfo& outInfo) {
  if (!in.R || !in.G || !in.B) return MFX_ERR_NULL_PTR;
  if (!out.Y || !out.UV) return MFX_ERR_NULL_PTR;
  // The pixel base is the lowest of the three pointers: the B byte.
  const mfxU8* base = in.R;
  if (in.G < base) base = in.G;
  if (in.B < base) base = in.B;
  const mfxU32 width = inInfo.CropW;
  // Rows shorter than the picture would be read or written past their end.
  if (in.Pitch < (inInfo.CropX + width) * 4u || out.Pitch < outInfo.CropX + (width & ~1u))
    return MFX_ERR_NOT_ENOUGH_BUFFER;
  if (range.firstRow >= inInfo.CropH || range.lastRow < range.firstRow) return MFX_ERR_NONE;
  // A range never reaches past the picture.
  const mfxU32 last = range.lastRow < inInfo.CropH ? range.lastRow : inInfo.CropH - 1u;
  const mfxU32 rows = last - range.firstRow + 1;
  const mfxU32 r = range.flip ? inInfo.CropH - range.firstRow - 1 : range.firstRow;
  const mfxI32 step = range.flip ? -static_cast<mfxI32>(in.Pitch) : static_cast<mfxI32>(in.Pitch);
  const mfxU8* source = base + inInfo.CropX * 4u + static_cast<ptrdiff_t>(r) * in.Pitch;
  mfxU8* y = out.Y + static_cast<ptrdiff_t>(outInfo.CropY) * out.Pitch + outInfo.CropX;
  mfxU8* uv = out.UV + static_cast<ptrdiff_t>(outInfo.CropY / 2) * out.Pitch + outInfo.CropX;
  ConvertBgraToNv12Block(y, out.Pitch, uv, out.Pitch, source, step, width, rows);
  return MFX_ERR_NONE;
}

}  // namespace

mfxStatus CSCProcessor::Process(CSCRowRange* range) {
  if (!range) return MFX_ERR_NULL_PTR;
  mfxStatus status = LockSurface(m_pInput);
  if (status != MFX_ERR_NONE) return status;
  status = LockSurface(m_pOutput);
  if (status != MFX_ERR_NONE) {
    UnlockSurface(m_pInput);
    return status;
  }
  // Missing planes and rows too short for the picture stop it.
  const mfxStatus converted =
      m_pInput->Info.FourCC == MFX_FOURCC_RGB4
          ? ConvertRgb4ToNv12(*range, m_pInput->Info, m_pInput->Data, m_pOutput->Data, m_pOutput->Info)
          : MFX_ERR_UNSUPPORTED;
  UnlockSurface(m_pInput);
  UnlockSurface(m_pOutput);
  return converted;
}

// CSCPlugin ----------------------------------------------------------------

CSCPlugin::CSCPlugin() {
  std::memset(&m_VideoParam, 0, sizeof(m_VideoParam));
  std::memset(&m_PluginParam, 0, sizeof(m_PluginParam));
  m_PluginParam.ThreadPolicy = MFX_THREADPOLICY_SERIAL;
  m_PluginParam.MaxThreadNum = 1;
}

CSCPlugin::~CSCPlugin() {
  delete m_pmfxCore;
  if (m_bInited) FreeTasks();
}

void CSCPlugin::FreeTasks() {
  if (m_pTasks) {
    for (mfxU32 i = 0; i < m_nTasks; ++i) delete m_pTasks[i].processor;
  }
  delete[] m_pTasks;
  delete[] m_pRowRanges;
  m_pTasks = nullptr;
  m_pRowRanges = nullptr;
  m_nTasks = 0;
  m_nRowRanges = 0;
}

mfxStatus CSCPlugin::PluginInit(mfxCoreInterface* core) {
  if (!core) return MFX_ERR_NULL_PTR;
  if (m_pmfxCore && m_pAlloc == &m_pmfxCore->FrameAllocator) m_pAlloc = nullptr;
  delete m_pmfxCore;
  m_pmfxCore = new (std::nothrow) mfxCoreInterface(*core);
  if (!m_pmfxCore) return MFX_ERR_MEMORY_ALLOC;
  if (!m_pAlloc && m_pmfxCore->FrameAllocator.pthis) m_pAlloc = &m_pmfxCore->FrameAllocator;
  return MFX_ERR_NONE;
}

mfxStatus CSCPlugin::PluginClose() {
  if (m_pmfxCore && m_pAlloc == &m_pmfxCore->FrameAllocator) m_pAlloc = nullptr;
  delete m_pmfxCore;
  m_pmfxCore = nullptr;
  return MFX_ERR_NONE;
}

mfxStatus CSCPlugin::GetPluginParam(mfxPluginParam* par) {
  if (!par) return MFX_ERR_NULL_PTR;
  *par = m_PluginParam;
  return MFX_ERR_NONE;
}

mfxStatus CSCPlugin::Init(mfxVideoParam* par) {
  if (!par || !m_pmfxCore) return MFX_ERR_NULL_PTR;
  if (par->vpp.In.FourCC != MFX_FOURCC_RGB4 || par->vpp.Out.FourCC != MFX_FOURCC_NV12)
    return MFX_ERR_INVALID_VIDEO_PARAM;
  if (m_bInited) FreeTasks();
  m_bInited = 0;
  m_VideoParam = *par;
  m_nTasks = par->AsyncDepth > 2 ? par->AsyncDepth : 2;
  m_pTasks = new (std::nothrow) CSCTask[m_nTasks]();
  m_nRowRanges = m_PluginParam.MaxThreadNum;
  m_pRowRanges = new (std::nothrow) CSCRowRange[m_nRowRanges]();
  if (!m_pTasks || !m_pRowRanges) {
    FreeTasks();
    return MFX_ERR_MEMORY_ALLOC;
  }
  m_bInited = 1;
  return MFX_ERR_NONE;
}

mfxStatus CSCPlugin::QueryIOSurf(mfxVideoParam* par, mfxFrameAllocRequest* in, mfxFrameAllocRequest* out) {
  if (!par || !in || !out) return MFX_ERR_NULL_PTR;
  const mfxU16 suggested = static_cast<mfxU16>(par->AsyncDepth + 1);
  in->Info = par->vpp.In;
  out->Info = par->vpp.Out;
  in->NumFrameMin = out->NumFrameMin = 1;
  in->NumFrameSuggested = out->NumFrameSuggested = suggested;
  return MFX_ERR_NONE;
}

mfxStatus CSCPlugin::SetAuxParams(void* block, int size) {
  if (!block) return MFX_ERR_NULL_PTR;
  if (size != 8) return MFX_ERR_INVALID_VIDEO_PARAM;
  CSCAuxParams aux;
  std::memcpy(&aux, block, sizeof(aux));
  // The picture's rows, shared out among the plug-in's threads.
  const mfxU32 height = m_VideoParam.vpp.In.CropH;
  const mfxU32 share = m_nRowRanges ? height / m_nRowRanges : 0;
  for (mfxU32 i = 0; i < m_nRowRanges; ++i) {
    m_pRowRanges[i].firstRow = i * share;
    m_pRowRanges[i].lastRow = i + 1 == m_nRowRanges ? height - 1 : (i + 1) * share - 1;
    m_pRowRanges[i].flip = aux.Flip == 1 ? 1 : 0;
  }
  return MFX_ERR_NONE;
}

mfxStatus CSCPlugin::SetHandle(mfxHandleType, mfxHDL) { return MFX_ERR_NONE; }

mfxStatus CSCPlugin::SetFrameAllocator(mfxFrameAllocator* allocator) {
  m_pAlloc = allocator;
  return MFX_ERR_NONE;
}

mfxStatus CSCPlugin::Close() {
  if (m_bInited) FreeTasks();
  m_bInited = 0;
  return MFX_ERR_NONE;
}

void CSCPlugin::Release() { delete this; }

bool CSCPlugin::CheckFrameInfo(const mfxFrameInfo& surface, const mfxFrameInfo& expected) const {
  return surface.CropW == expected.CropW && surface.CropH == expected.CropH && surface.FourCC == expected.FourCC;
}

void CSCPlugin::CopyFrameAttributes(const mfxFrameSurface1* in, mfxFrameSurface1* out) const {
  out->Info.PicStruct = in->Info.PicStruct;
  out->Info.FrameRateExtN = in->Info.FrameRateExtN;
  out->Info.FrameRateExtD = in->Info.FrameRateExtD;
  out->Info.AspectRatioW = in->Info.AspectRatioW;
  out->Info.AspectRatioH = in->Info.AspectRatioH;
  out->Data.TimeStamp = in->Data.TimeStamp;
  out->Data.FrameOrder = in->Data.FrameOrder;
  out->Data.DataFlag = in->Data.DataFlag;
  out->Data.Corrupted = in->Data.Corrupted;
}

mfxStatus CSCPlugin::Submit(const mfxHDL* in, mfxU32 inCount, const mfxHDL* out, mfxU32 outCount,
                            mfxThreadTask* task) {
  if (!in || !out || !in[0] || !out[0] || !task) return MFX_ERR_NULL_PTR;
  if (inCount != 1 || outCount != 1) return MFX_ERR_UNSUPPORTED;
  if (!m_pmfxCore || !m_bInited) return MFX_ERR_NOT_INITIALIZED;
  mfxFrameSurface1* input = static_cast<mfxFrameSurface1*>(in[0]);
  mfxFrameSurface1* output = static_cast<mfxFrameSurface1*>(out[0]);
  if (!CheckFrameInfo(input->Info, m_VideoParam.vpp.In) || !CheckFrameInfo(output->Info, m_VideoParam.vpp.Out))
    return MFX_ERR_INVALID_VIDEO_PARAM;
  CSCTask* free = nullptr;
  for (mfxU32 i = 0; i < m_nTasks && !free; ++i)
    if (!m_pTasks[i].busy) free = &m_pTasks[i];
  if (!free) return MFX_WRN_DEVICE_BUSY;
  CSCProcessor* processor = new (std::nothrow) CSCProcessor;
  if (!processor) return MFX_ERR_MEMORY_ALLOC;
  if (m_pmfxCore->IncreaseReference) {
    m_pmfxCore->IncreaseReference(m_pmfxCore->pthis, &input->Data);
    m_pmfxCore->IncreaseReference(m_pmfxCore->pthis, &output->Data);
  }
  CopyFrameAttributes(input, output);
  free->input = input;
  free->output = output;
  free->busy = 1;
  free->processor = processor;
  processor->SetAllocator(m_pAlloc);
  processor->Init(input, output);
  *task = free;
  return MFX_ERR_NONE;
}

mfxStatus CSCPlugin::Execute(mfxThreadTask task, mfxU32, mfxU32 uidA) {
  if (!m_bInited || !m_pmfxCore) return MFX_ERR_NOT_INITIALIZED;
  CSCTask* current = static_cast<CSCTask*>(task);
  if (!current) return MFX_ERR_NULL_PTR;
  if (!current->processor) {
    TraceFileLine(159, "src\\plugin_csc", "CSPlugin.Exec - Fatal error: pProcessor is NULL!!!");
    return MFX_ERR_NULL_PTR;
  }
  if (uidA >= m_nRowRanges) return MFX_ERR_NONE;
  const mfxStatus status = current->processor->Process(&m_pRowRanges[uidA]);
  if (status < MFX_ERR_NONE) return status;
  return uidA + 1 < m_nRowRanges ? MFX_TASK_WORKING : MFX_TASK_DONE;
}

mfxStatus CSCPlugin::FreeResources(mfxThreadTask task, mfxStatus) {
  if (!m_bInited || !m_pmfxCore) return MFX_ERR_NOT_INITIALIZED;
  CSCTask* current = static_cast<CSCTask*>(task);
  if (!current) return MFX_ERR_NULL_PTR;
  if (m_pmfxCore->DecreaseReference) {
    if (current->input) m_pmfxCore->DecreaseReference(m_pmfxCore->pthis, &current->input->Data);
    if (current->output) m_pmfxCore->DecreaseReference(m_pmfxCore->pthis, &current->output->Data);
  }
  current->busy = 0;
  delete current->processor;
  current->processor = nullptr;
  return MFX_ERR_NONE;
}

MFXPlugin* CreateCSCPlugin() { return new (std::nothrow) CSCPlugin; }
