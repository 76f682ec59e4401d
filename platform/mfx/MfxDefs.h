#pragma once
// The Media SDK's C interface as this module uses it: base types, status
// values, the records passed to and from the runtime, and the runtime's entry
// points. Only what the engine uses is declared. Record layouts follow the
// runtime's 32-bit ABI; the sizes the runtime expects are checked below, and
// fields the engine never touches are left as reserved space. Constant values
// given by the runtime's interface are used as they are; where this file had
// to choose (the FOURCC-style buffer ids), it uses the natural FOURCC.
#include <cstddef>
#include <cstdint>

#define MFX_CDECL __cdecl

typedef uint8_t mfxU8;
typedef int8_t mfxI8;
typedef uint16_t mfxU16;
typedef int16_t mfxI16;
typedef uint32_t mfxU32;
typedef int32_t mfxI32;
typedef uint64_t mfxU64;
typedef int64_t mfxI64;
typedef float mfxF32;
typedef double mfxF64;
typedef void* mfxHDL;
typedef mfxHDL mfxMemId;
typedef void* mfxThreadTask;
typedef char mfxChar;

typedef mfxI32 mfxStatus;
typedef mfxI32 mfxIMPL;

typedef struct _mfxSession* mfxSession;
typedef struct _mfxSyncPoint* mfxSyncPoint;

constexpr mfxU32 MFX_MAKEFOURCC(char a, char b, char c, char d) {
  return static_cast<mfxU32>(static_cast<mfxU8>(a)) | (static_cast<mfxU32>(static_cast<mfxU8>(b)) << 8) |
         (static_cast<mfxU32>(static_cast<mfxU8>(c)) << 16) | (static_cast<mfxU32>(static_cast<mfxU8>(d)) << 24);
}

// Status values. Negative: errors; positive: warnings.
constexpr mfxStatus MFX_ERR_NONE = 0;
constexpr mfxStatus MFX_ERR_UNKNOWN = -1;
constexpr mfxStatus MFX_ERR_NULL_PTR = -2;
constexpr mfxStatus MFX_ERR_UNSUPPORTED = -3;
constexpr mfxStatus MFX_ERR_MEMORY_ALLOC = -4;
constexpr mfxStatus MFX_ERR_NOT_ENOUGH_BUFFER = -5;
constexpr mfxStatus MFX_ERR_INVALID_HANDLE = -6;
constexpr mfxStatus MFX_ERR_NOT_INITIALIZED = -8;
constexpr mfxStatus MFX_ERR_MORE_DATA = -10;
constexpr mfxStatus MFX_ERR_MORE_SURFACE = -11;
constexpr mfxStatus MFX_ERR_ABORTED = -12;
constexpr mfxStatus MFX_ERR_INVALID_VIDEO_PARAM = -15;
constexpr mfxStatus MFX_ERR_UNDEFINED_BEHAVIOR = -16;
constexpr mfxStatus MFX_ERR_DEVICE_FAILED = -17;
constexpr mfxStatus MFX_WRN_IN_EXECUTION = 1;
constexpr mfxStatus MFX_WRN_DEVICE_BUSY = 2;
constexpr mfxStatus MFX_WRN_PARTIAL_ACCELERATION = 4;
constexpr mfxStatus MFX_WRN_INCOMPATIBLE_VIDEO_PARAM = 5;
// Answers of a piece-by-piece operation (a plug-in task, the output adapter).
constexpr mfxStatus MFX_TASK_DONE = MFX_ERR_NONE;
constexpr mfxStatus MFX_TASK_WORKING = 8;

// Implementations: the low 8 bits are the base type, the bits above it flags.
constexpr mfxIMPL MFX_IMPL_AUTO = 0;
constexpr mfxIMPL MFX_IMPL_SOFTWARE = 1;
constexpr mfxIMPL MFX_IMPL_HARDWARE = 2;
constexpr mfxIMPL MFX_IMPL_AUTO_ANY = 3;
constexpr mfxIMPL MFX_IMPL_HARDWARE_ANY = 4;
constexpr mfxIMPL MFX_IMPL_HARDWARE2 = 5;
constexpr mfxIMPL MFX_IMPL_HARDWARE3 = 6;
constexpr mfxIMPL MFX_IMPL_HARDWARE4 = 7;
constexpr mfxIMPL MFX_IMPL_BASETYPE(mfxIMPL impl) { return impl & 0x00FF; }

struct mfxVersion {
  mfxU16 Minor;
  mfxU16 Major;
};

constexpr mfxU32 MFX_CODEC_AVC = MFX_MAKEFOURCC('A', 'V', 'C', ' ');
constexpr mfxU32 MFX_CODEC_HEVC = MFX_MAKEFOURCC('H', 'E', 'V', 'C');

constexpr mfxU32 MFX_FOURCC_NV12 = MFX_MAKEFOURCC('N', 'V', '1', '2');
constexpr mfxU32 MFX_FOURCC_YV12 = MFX_MAKEFOURCC('Y', 'V', '1', '2');
constexpr mfxU32 MFX_FOURCC_YUY2 = MFX_MAKEFOURCC('Y', 'U', 'Y', '2');
constexpr mfxU32 MFX_FOURCC_RGB4 = MFX_MAKEFOURCC('R', 'G', 'B', '4');

constexpr mfxU16 MFX_CHROMAFORMAT_YUV420 = 1;

constexpr mfxU16 MFX_PICSTRUCT_PROGRESSIVE = 0x01;
constexpr mfxU16 MFX_PICSTRUCT_FIELD_TFF = 0x02;
constexpr mfxU16 MFX_PICSTRUCT_FIELD_BFF = 0x04;

constexpr mfxU16 MFX_RATECONTROL_CBR = 1;
constexpr mfxU16 MFX_RATECONTROL_VBR = 2;
constexpr mfxU16 MFX_RATECONTROL_CQP = 3;

constexpr mfxU16 MFX_CODINGOPTION_ON = 0x10;
constexpr mfxU16 MFX_CODINGOPTION_OFF = 0x20;

constexpr mfxU16 MFX_IOPATTERN_IN_VIDEO_MEMORY = 0x01;
constexpr mfxU16 MFX_IOPATTERN_IN_SYSTEM_MEMORY = 0x02;
constexpr mfxU16 MFX_IOPATTERN_OUT_VIDEO_MEMORY = 0x10;
constexpr mfxU16 MFX_IOPATTERN_OUT_SYSTEM_MEMORY = 0x20;

constexpr mfxU16 MFX_MEMTYPE_SYSTEM_MEMORY = 0x0040;
constexpr mfxU16 MFX_MEMTYPE_FROM_ENCODE = 0x0100;
constexpr mfxU16 MFX_MEMTYPE_FROM_VPPIN = 0x0400;
constexpr mfxU16 MFX_MEMTYPE_FROM_VPPOUT = 0x0800;

constexpr mfxU16 MFX_FRAMETYPE_I = 0x0001;
constexpr mfxU16 MFX_FRAMETYPE_P = 0x0002;
constexpr mfxU16 MFX_FRAMETYPE_REF = 0x0040;
constexpr mfxU16 MFX_FRAMETYPE_IDR = 0x0080;

constexpr mfxU64 MFX_TIMESTAMP_UNKNOWN = ~static_cast<mfxU64>(0);

constexpr mfxU32 MFX_EXTBUFF_CODING_OPTION = MFX_MAKEFOURCC('C', 'D', 'O', 'P');
constexpr mfxU32 MFX_EXTBUFF_VPP_DONOTUSE = MFX_MAKEFOURCC('N', 'U', 'S', 'E');
constexpr mfxU32 MFX_EXTBUFF_VPP_DENOISE = MFX_MAKEFOURCC('D', 'N', 'I', 'S');
constexpr mfxU32 MFX_EXTBUFF_VPP_SCENE_ANALYSIS = MFX_MAKEFOURCC('S', 'C', 'L', 'Y');
constexpr mfxU32 MFX_EXTBUFF_VPP_DETAIL = MFX_MAKEFOURCC('D', 'E', 'T', ' ');
constexpr mfxU32 MFX_EXTBUFF_VPP_PROCAMP = MFX_MAKEFOURCC('P', 'A', 'M', 'P');

enum mfxHandleType { MFX_HANDLE_D3D9_DEVICE_MANAGER = 1 };

// Describes a picture: its layout, visible part, rate and aspect.
struct mfxFrameInfo {
  mfxU8 reserved[32];
  mfxU32 FourCC;
  mfxU16 Width;
  mfxU16 Height;
  mfxU16 CropX;
  mfxU16 CropY;
  mfxU16 CropW;
  mfxU16 CropH;
  mfxU32 FrameRateExtN;
  mfxU32 FrameRateExtD;
  mfxU16 reserved3;
  mfxU16 AspectRatioW;
  mfxU16 AspectRatioH;
  mfxU16 PicStruct;
  mfxU16 ChromaFormat;
  mfxU16 reserved2;
};

struct mfxExtBuffer {
  mfxU32 BufferId;
  mfxU32 BufferSz;
};

// Where a picture's samples are. The plane pointers share storage by plane
// position: Y/R first, then UV/U/G, then V/B.
struct mfxFrameData {
  union {
    mfxExtBuffer** ExtParam;
    mfxU64 reserved2;
  };
  mfxU16 NumExtParam;
  mfxU16 reserved[9];
  mfxU16 MemType;
  mfxU16 PitchHigh;
  mfxU64 TimeStamp;
  mfxU32 FrameOrder;
  mfxU16 Locked;
  mfxU16 Pitch;
  union {
    mfxU8* Y;
    mfxU8* R;
  };
  union {
    mfxU8* UV;
    mfxU8* U;
    mfxU8* G;
  };
  union {
    mfxU8* V;
    mfxU8* B;
  };
  mfxU8* A;
  mfxMemId MemId;
  mfxU16 Corrupted;
  mfxU16 DataFlag;
};

struct mfxFrameSurface1 {
  mfxU32 reserved[4];
  mfxFrameInfo Info;
  mfxFrameData Data;
};

// The encoder part of the video parameters. InitialDelayInKB, TargetKbps and
// MaxKbps carry QPI, QPP and QPB under constant-QP rate control.
struct mfxInfoMFX {
  mfxU32 reserved[7];
  mfxU16 LowPower;
  mfxU16 BRCParamMultiplier;
  mfxFrameInfo FrameInfo;
  mfxU32 CodecId;
  mfxU16 CodecProfile;
  mfxU16 CodecLevel;
  mfxU16 NumThread;
  mfxU16 TargetUsage;
  mfxU16 GopPicSize;
  mfxU16 GopRefDist;
  mfxU16 GopOptFlag;
  mfxU16 IdrInterval;
  mfxU16 RateControlMethod;
  union {
    mfxU16 InitialDelayInKB;
    mfxU16 QPI;
  };
  mfxU16 BufferSizeInKB;
  union {
    mfxU16 TargetKbps;
    mfxU16 QPP;
  };
  union {
    mfxU16 MaxKbps;
    mfxU16 QPB;
  };
  mfxU16 NumSlice;
  mfxU16 NumRefFrame;
  mfxU16 EncodedOrder;
};

struct mfxInfoVPP {
  mfxU32 reserved[8];
  mfxFrameInfo In;
  mfxFrameInfo Out;
};

struct mfxVideoParam {
  mfxU32 AllocId;
  mfxU32 reserved[2];
  mfxU16 reserved3;
  mfxU16 AsyncDepth;
  union {
    mfxInfoMFX mfx;
    mfxInfoVPP vpp;
  };
  mfxU16 Protected;
  mfxU16 IOPattern;
  mfxExtBuffer** ExtParam;
  mfxU16 NumExtParam;
  mfxU16 reserved2;
};

struct mfxExtCodingOption {
  mfxExtBuffer Header;
  mfxU16 reserved0[8];
  mfxU16 CAVLC;
  mfxU16 reserved1[14];
  mfxU16 MaxDecFrameBuffering;
  mfxU16 AUDelimiter;
  mfxU16 reserved2[3];
};

struct mfxExtVPPDoNotUse {
  mfxExtBuffer Header;
  mfxU32 NumAlg;
  mfxU32* AlgList;
};

struct mfxBitstream {
  mfxU32 reserved[6];
  mfxI64 DecodeTimeStamp;
  mfxU64 TimeStamp;
  mfxU8* Data;
  mfxU32 DataOffset;
  mfxU32 DataLength;
  mfxU32 MaxLength;
  mfxU16 PicStruct;
  mfxU16 FrameType;
  mfxU16 DataFlag;
  mfxU16 reserved2;
};

struct mfxFrameAllocRequest {
  mfxU32 AllocId;
  mfxU32 reserved3[3];
  mfxFrameInfo Info;
  mfxU16 Type;
  mfxU16 NumFrameMin;
  mfxU16 NumFrameSuggested;
  mfxU16 reserved2;
};

struct mfxFrameAllocResponse {
  mfxU32 AllocId;
  mfxU32 reserved[3];
  mfxMemId* mids;
  mfxU16 NumFrameActual;
  mfxU16 MemType;
};

// Frame memory the application provides to the runtime.
struct mfxFrameAllocator {
  mfxU32 reserved[4];
  mfxHDL pthis;
  mfxStatus(MFX_CDECL* Alloc)(mfxHDL pthis, mfxFrameAllocRequest* request, mfxFrameAllocResponse* response);
  mfxStatus(MFX_CDECL* Lock)(mfxHDL pthis, mfxMemId mid, mfxFrameData* data);
  mfxStatus(MFX_CDECL* Unlock)(mfxHDL pthis, mfxMemId mid, mfxFrameData* data);
  mfxStatus(MFX_CDECL* GetHDL)(mfxHDL pthis, mfxMemId mid, mfxHDL* handle);
  mfxStatus(MFX_CDECL* Free)(mfxHDL pthis, mfxFrameAllocResponse* response);
};

struct mfxEncodeStat {
  mfxU32 reserved[16];
  mfxU32 NumFrame;
  mfxU64 NumBit;
  mfxU32 NumCachedFrame;
};

// Passed only as null: per-frame encoder controls and VPP side data.
struct mfxEncodeCtrl;
struct mfxExtVppAuxData;
// The plug-in interface is declared with the plug-in host.
struct mfxPlugin;
struct mfxPluginUID {
  mfxU8 Data[16];
};

// What the runtime expects of these records on this ABI.
static_assert(sizeof(void*) == 4, "the records are laid out for the 32-bit runtime");
static_assert(sizeof(mfxFrameInfo) == 68, "mfxFrameInfo");
static_assert(sizeof(mfxExtCodingOption) == 64, "mfxExtCodingOption");
static_assert(sizeof(mfxExtVPPDoNotUse) == 16, "mfxExtVPPDoNotUse");
static_assert(sizeof(mfxBitstream) == 64, "mfxBitstream");
static_assert(sizeof(mfxVideoParam) == 196, "mfxVideoParam");
static_assert(offsetof(mfxExtCodingOption, CAVLC) == 24, "mfxExtCodingOption.CAVLC");
static_assert(offsetof(mfxExtCodingOption, AUDelimiter) == 56, "mfxExtCodingOption.AUDelimiter");
static_assert(offsetof(mfxFrameData, TimeStamp) % 8 == 0, "mfxFrameData.TimeStamp");
