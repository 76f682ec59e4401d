#pragma once
#include "base/ClassId.h"
#include "base/SweStatus.h"
#include "base/StackEntry.h"

#include <cstdint>

namespace SWE {

// A growable array of plain elements on the encoder's heap.
template <typename T>
class SimpleArray {
 public:
  SWE_CLASS_ID_FUNCTION static const char* ClassId() { return "SimpleArray"; }
  virtual bool IsKindOf(ClassIdFunction id) const { return id == &SimpleArray::ClassId; }
  virtual bool IsKindOfByName(ClassIdFunction id) const { return ClassNameMatches(id, "SimpleArray"); }

  SimpleArray() = default;
  SimpleArray(const SimpleArray&) = delete;
  SimpleArray& operator=(const SimpleArray&) = delete;
  ~SimpleArray() { Clear(); }

  // Inserts at index (0..count); false, with nothing changed, when the
  // storage cannot grow.
  bool Insert(int32_t index, const T& element);
  // Frees the storage; count and capacity become 0.
  void Clear();

  int32_t Count() const { return m_Count; }
  const T& operator[](int32_t i) const { return m_pArray[i]; }

 private:
  T* m_pArray = nullptr;
  int32_t m_Count = 0;
  int32_t m_Capacity = 0;
};

// A byte buffer carrying a bitstream out of the encoder, with its times.
class MediaData {
 public:
  // One RTP packet inside the buffer.
  struct sPacketBuffer {
    uint8_t* m_pPacket;
    int32_t m_PacketSize;
  };

  SWE_CLASS_ID_FUNCTION static const char* ClassId() { return "MediaData"; }
  virtual bool IsKindOf(ClassIdFunction id) const { return id == &MediaData::ClassId; }
  STACK_ENTRY virtual bool IsKindOfByName(ClassIdFunction id) const { return ClassNameMatches(id, "MediaData"); }

  // size 0: empty; otherwise owns size bytes (empty when they cannot be had).
  explicit MediaData(uint32_t size = 0);
  MediaData(const MediaData&) = delete;
  MediaData& operator=(const MediaData&) = delete;
  virtual ~MediaData();

  virtual Status Reset();
  virtual uint8_t* GetBufferPointer() const { return m_pBuffer; }
  virtual uint8_t* GetDataPointer() const { return m_pData; }
  virtual uint32_t GetBufferSize() const { return m_BufferSize; }
  virtual uint32_t GetDataSize() const { return m_DataSize; }
  STACK_ENTRY virtual Status SetBufferPointer(uint8_t* buffer, uint32_t size);
  virtual Status SetDataSize(uint32_t size);
  virtual Status MoveDataPointer(int32_t offset);
  virtual Status GetTime(double* start, double* end) const;
  virtual double GetStartTime() const { return m_StartTime; }
  virtual Status SetTime(double start, double end);

  double m_StartTime = -1.0;
  double m_EndTime = 0.0;
  uint32_t m_BufferSize = 0;
  uint32_t m_DataSize = 0;
  uint8_t* m_pBuffer = nullptr;
  uint8_t* m_pData = nullptr;
  int32_t m_FrameType = 3;  // 0 P, 1 B, 2 I, 3 other; written with each output
  int32_t m_bOwnBuffer = 0;
  SimpleArray<sPacketBuffer> m_Packets;
};

// A planar picture description; its planes are loaded into encoder frames.
class VideoData : public MediaData {
 public:
  SWE_CLASS_ID_FUNCTION static const char* ClassId() { return "VideoData"; }
  bool IsKindOf(ClassIdFunction id) const override {
    return id == &VideoData::ClassId || MediaData::IsKindOf(id);
  }
  STACK_ENTRY bool IsKindOfByName(ClassIdFunction id) const override {
    return ClassNameMatches(id, "VideoData") || MediaData::IsKindOfByName(id);
  }

  VideoData();
  ~VideoData() override;

  STACK_ENTRY Status SetBufferPointer(uint8_t* buffer, uint32_t size) override;
  STACK_ENTRY virtual Status Init(int32_t width, int32_t height, int32_t colorFormat, uint8_t* buffer);
  STACK_ENTRY virtual Status Alloc(int32_t width, int32_t height, int32_t colorFormat);
  virtual Status SetInfo(int32_t width, int32_t height, int32_t colorFormat);
  virtual Status GetInfo(int32_t* width, int32_t* height, int32_t* colorFormat) const;

  uint8_t** m_pPlaneTable;
  int32_t* m_pPitchTable;
  int32_t* m_pColorFormat;
  uint8_t* m_Planes[3] = {nullptr, nullptr, nullptr};
  int32_t m_Pitches[3] = {0, 0, 0};
  int32_t m_ColorFormat = -1;
  int32_t m_Width = 0;
  int32_t m_Height = 0;
};

// Buffer bytes of a picture in a colour format; all bits set when the format
// is not supported.
uint32_t GetVideoBufferSize(int32_t height, int32_t colorFormat, int32_t width);

}  // namespace SWE

#include "base/SimpleArray.inl"
