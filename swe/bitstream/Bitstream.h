#pragma once
#include "bitstream/CabacTables.h"

#include <cstdint>
#include <cstring>

namespace SWE {

// A byte buffer written most significant bit first. The buffer belongs to
// the owner. Every bit at or after the write position is kept 0, so writes OR
// into the current byte and store the bytes after it whole.
//
// Writes are bounds-checked: a write that would pass the end of the buffer is
// dropped and marks the stream overflowed until the next rewind, so a picture
// that does not fit is reported instead of written past the end.
class CBaseBitstream {
 public:
  CBaseBitstream() = default;
  // Over a buffer: the first ClearStream zeroes all of it.
  CBaseBitstream(uint8_t* buffer, uint32_t bytes);
  virtual ~CBaseBitstream() = default;
  virtual void ResetBuffer(uint8_t* buffer, uint32_t bytes);
  virtual void ClearStream();

  bool Overflowed() const { return m_bOverflow; }

  uint8_t* current = nullptr;  // the byte being filled
  uint8_t* start = nullptr;    // first byte of the buffer
  uint32_t bitOffset = 0;      // bits used in *current, 0..7
  uint32_t size = 0;           // buffer bytes
  uint64_t bitCount = 0;       // RBSP bits since the last rewind

 protected:
  bool m_bOverflow = false;
};

// One CABAC context variable in one byte: stateIdx (0..63) above valMPS,
// so that a bin reads one byte and finds its next state by that byte alone.
struct CabacContext {
  uint8_t packed;  // stateIdx << 1 | valMPS
  static constexpr CabacContext Of(uint32_t stateIdx, uint32_t valMPS) {
    return {static_cast<uint8_t>(stateIdx << 1 | valMPS)};
  }
  constexpr uint8_t StateIdx() const { return static_cast<uint8_t>(packed >> 1); }
  constexpr uint8_t ValMPS() const { return static_cast<uint8_t>(packed & 1); }
};

// The state of the CABAC coder of one slice (the operations are members of
// CH264pBs, in CabacEncoder.h and CabacEncoder.cpp). A copy of it, with the
// write position, is all a macroblock needs to be coded again.
//
// The coder keeps the code value's bits that are not yet taken out as bytes
// in cabacLow: codILow in the low 10 bits and the cabacQueued bits shifted
// out of it above them (plus, before the first byte, the first bit, always
// 0, which is not sent), with any carry of an addition above those. Every
// eighth shift takes the top byte out. A carry can still reach the last
// byte taken out other than 0xFF and the 0xFF bytes after it, so those wait
// (cabacCache, cabacOutstanding) until a byte below 0xFF follows or a carry
// settles them.
struct CabacCoderState {
  CabacContext cabacContexts[kCabacContextCount] = {};
  uint32_t cabacRange = 510;      // codIRange: 256..510 between bins
  uint32_t cabacLow = 0;          // see above
  int32_t cabacQueued = -1;       // shifts not yet taken out; -1 after a reset, 0..7 between bins
  uint32_t cabacCache = 0;        // the waiting byte, with cabacHasCache
  uint32_t cabacHasCache = 0;
  uint32_t cabacOutstanding = 0;  // the waiting 0xFF bytes after it
  uint32_t cabacSettled = 0;      // a shift since the reset has settled a bit (see CabacBitCount)
  uint32_t cabacBins = 0;         // bins coded since the slice's initialisation
};

// se(v) mapped to its ue(v) code number.
inline uint32_t SignedToCodeNumber(int32_t k) {
  return k > 0 ? 2u * static_cast<uint32_t>(k) - 1u : 0u - 2u * static_cast<uint32_t>(k);
}

// The NAL-unit bit writer: Exp-Golomb codes, trailing bits, and the start of
// the NAL unit that has not yet been handed to the NAL writer; with the CABAC
// coder, which stores whole bytes into the same buffer.
class CH264pBs : public CBaseBitstream, public CabacCoderState {
 public:
  CH264pBs() = default;
  CH264pBs(uint8_t* buffer, uint32_t bytes);
  void ResetBuffer(uint8_t* buffer, uint32_t bytes) override;
  void ClearStream() override;

  // Low n bits of value (n 1..25), most significant first.
  inline void PutBits(uint32_t value, uint32_t n);
  // PutBits(first, n1) then PutBits(second, n2), n1 + n2 <= 25, with what
  // those two calls leave in every case.
  inline void PutBitsTwo(uint32_t first, uint32_t n1, uint32_t second, uint32_t n2);
  void PutBits32(uint32_t value);
  // ue(v) over the whole 32-bit range; returns the codeword length.
  inline uint32_t PutUE(uint32_t value);
  // ue(v); the short form the syntax writers use for small values. Any value
  // is written correctly.
  uint32_t PutSmallUE(uint32_t value) { return PutUE(value); }
  // se(v): k > 0 as ue(2k - 1), otherwise as ue(-2k).
  uint32_t PutSE(int32_t value) { return PutUE(SignedToCodeNumber(value)); }
  // rbsp_stop_one_bit, then alignment to the next byte.
  void WriteTrailingBits();

  // Back to the start of the unwritten NAL unit for a re-encode, clearing
  // every byte written since so that no stale bit survives.
  void RewindToNalStart();

  // Whether a run of writes through a BitRunWriter that ends at most
  // bytes past the current byte takes PutBits' direct path at every write
  // (no overflow, the four bytes of each store inside the buffer).
  bool HasRunRoom(uint32_t bytes) const {
    return !m_bOverflow && static_cast<uint32_t>(current - start) + bytes + 4u <= size;
  }

  // Bytes of the NAL unit not yet written out.
  uint32_t PendingNalBytes() const { return static_cast<uint32_t>(current - nalStart); }

  // --- CABAC (CabacEncoder.cpp; the inline operations in CabacEncoder.h) ---
  // Context initialisation at the slice QP, the coder reset and the
  // cabac_alignment_one_bit bits.
  void InitCabacIntraSlice(int32_t qp);
  void InitCabacInterSlice(int32_t qp, int32_t cabacInitIdc);
  // The coder reset alone (also after the samples of an I_PCM macroblock).
  void ResetCabacCoder();
  inline void EncodeBin(uint32_t ctxIdx, uint32_t bin);
  inline void EncodeBypassBin(uint32_t bin);
  // The same without the count in cabacBins, for writers that add the
  // number of their bins at once.
  inline void EncodeBinUncounted(uint32_t ctxIdx, uint32_t bin);
  inline void EncodeBypassBinUncounted(uint32_t bin);
  void EncodeTerminateBin(uint32_t bin);
  // Ends the arithmetic code after a terminate bin of 1: the stop bit and
  // zero bits to the byte boundary.
  void FlushCabac();
  void EncodeTruncatedUnary(uint32_t ctxIdx, uint32_t ctxStep, uint32_t value, uint32_t cMax);
  void EncodeExpGolombBypass(uint32_t value, uint32_t k);
  void EncodeAbsLevelRemainder(uint32_t ctxIdx, uint32_t v);
  void EncodeMvdRemainder(uint32_t ctxIdx, uint32_t v);
  void AlignWithOneBits();
  // Bits the coder has produced since the last rewind, those not yet stored
  // included (those still in codILow excluded): one a shift, less the first
  // bit, which is not sent, once a shift has settled a bit. (Bit by bit, a
  // shift with codILow at 256..511 leaves its bit outstanding; the first bit
  // is counted only when it is settled.)
  uint64_t CabacBitCount() const {
    return bitCount + 8u * (cabacHasCache + cabacOutstanding) + static_cast<uint32_t>(cabacQueued + 1) - cabacSettled;
  }

  uint8_t* nalStart = nullptr;  // first RBSP byte not yet handed to the NAL writer

 private:
  bool HasRoomFor(uint32_t bits) const;
  // PutBits near the buffer's end, after an overflow or with more bits than
  // four bytes hold.
  void PutBitsChecked(uint32_t value, uint32_t n);
  // ue(v) as zeros and code in pieces of at most 24 bits (codes longer than
  // 25 bits, and those near the buffer's end).
  uint32_t PutUEPieces(uint32_t value);
  // PutBits(first, n1) then PutBits(second, n2), out of line.
  void PutBitsApart(uint32_t first, uint32_t n1, uint32_t second, uint32_t n2);
  // The store of PutBits where its checks have passed: no overflow, room
  // for four bytes, 1 <= n and n + bitOffset <= 32.
  [[gnu::always_inline]] inline void PutBitsDirect(uint32_t value, uint32_t n);
  // After shifts of range and low: the byte out once eight are queued.
  inline void CabacShifted(uint32_t shifts);
  // Takes the top byte out of cabacLow (cabacQueued -2 and up).
  void CabacTakeByte();
  // A byte taken out, with its carry (bit 8).
  void CabacPutByte(uint32_t byte);
  void CabacStore(uint32_t byte);
  // Until a bit is settled: whether the next shifts (before them, low with
  // any addition) or the last bypass shift settle one.
  void CabacSettleBefore(uint32_t shifts);
  void CabacSettleAfterBypass();
};

// A run of writes held in a 32-bit register and stored four bytes at a
// time, for writers that checked the room of the whole run once
// (HasRunRoom). The register holds its bits from the top, so that a write
// ors the code in where it goes and the register itself is not shifted
// (one shift fewer a write where the register lives in memory, as it does
// in the macroblock writer's loops). It starts with the bits of the started
// byte; End stores what is left and hands the position and the bit count
// back to the stream, which is not written in between (it still holds the
// run's start), so the stream holds what PutBits would have left, the bytes
// after the write position 0.
// The stores are byte stores, which may alias a writer in memory: a writer
// passed by reference reloads its register after every store, and one
// passed by value is copied right after its 4-byte stores (wider loads the
// stores cannot be forwarded to). The macroblock writer
// therefore keeps its writer a local of one function, with the header and
// residual writers inline; only the long ue(v) codes go out of line, by
// value.
class BitRunWriter {
 public:
  explicit BitRunWriter(const CH264pBs& bs)
      : m_P(bs.current), m_Bits(static_cast<uint32_t>(bs.current[0]) << 24),
        m_Free(32 - bs.bitOffset) {}
  // value (below 2^n) in n bits (1..25), most significant first.
  [[gnu::always_inline]] void Put(uint32_t value, uint32_t n) {
    if (n <= m_Free) {
      m_Free -= n;
      m_Bits |= value << m_Free;
      return;
    }
    const uint32_t rest = n - m_Free;
    Store(m_Bits | (value >> rest));
    m_P += 4;
    m_Free = 32 - rest;
    m_Bits = value << m_Free;  // its low rest bits, at the top
  }
  // The same writes under CH264pBs' names, for writers over either.
  void PutBits(uint32_t value, uint32_t n) { Put(value, n); }
  // ue(v) over the whole 32-bit range; returns the codeword length.
  uint32_t PutUE(uint32_t value) {
    if (value >= 8191) {
      uint32_t length;
      *this = WithLongUE(*this, value, &length);
      return length;
    }
    const uint32_t length = 31 - static_cast<uint32_t>(__builtin_clz(value + 1));  // bit length of the code - 1
    Put(value + 1, 2 * length + 1);  // the leading zeros and the code in one write
    return 2 * length + 1;
  }
  uint32_t PutSE(int32_t value) { return PutUE(SignedToCodeNumber(value)); }
  void End(CH264pBs& bs) const {
    Store(m_Bits);
    const uint32_t used = 32 - m_Free;
    uint8_t* const end = m_P + used / 8;
    bs.bitCount += 8u * static_cast<uint32_t>(end - bs.current) + used % 8 - bs.bitOffset;
    bs.current = end;
    bs.bitOffset = used % 8;
  }

 private:
  // Codes of more than 25 bits: the zeros and the code in pieces.
  [[gnu::noinline]] static BitRunWriter WithLongUE(BitRunWriter w, uint32_t value, uint32_t* length);
  void Store(uint32_t word) const {
    const uint32_t bytes = __builtin_bswap32(word);
    std::memcpy(m_P, &bytes, 4);
  }
  uint8_t* m_P;      // where the register's first byte goes
  uint32_t m_Bits;   // the bits not yet stored, in the high 32 - m_Free bits (the others 0)
  uint32_t m_Free;   // 0..32
};

// The four bytes from the current one, most significant first, in one
// store (the x86 byte order reversed); the current byte keeps its bits above
// the offset. Writes that need more room or bytes take PutBitsChecked.
inline void CH264pBs::PutBits(uint32_t value, uint32_t n) {
  if (n == 0) return;
  uint8_t* const p = current;
  const uint32_t offset = bitOffset;
  if (m_bOverflow || n + offset > 32 || static_cast<uint32_t>(p - start) + 4u > size) {
    PutBitsChecked(value, n);
    return;
  }
  PutBitsDirect(value, n);
}

inline void CH264pBs::PutBitsDirect(uint32_t value, uint32_t n) {
  uint8_t* const p = current;
  const uint32_t offset = bitOffset;
  bitCount += n;
  const uint32_t w = ((value << (32 - n)) >> offset) | (static_cast<uint32_t>(p[0]) << 24);
  const uint32_t bytes = __builtin_bswap32(w);
  std::memcpy(p, &bytes, 4);
  current = p + (offset + n) / 8;
  bitOffset = (offset + n) % 8;
}

// One write where both of the two would have taken the direct path (eight
// bytes of room, no overflow); otherwise the two writes themselves.
inline void CH264pBs::PutBitsTwo(uint32_t first, uint32_t n1, uint32_t second, uint32_t n2) {
  if (!m_bOverflow && static_cast<uint32_t>(current - start) + 8u <= size) {
    // At most 25 bits after at most 7: PutBits' checks would pass.
    if (n1 + n2 != 0) PutBitsDirect((first << n2) | (second & ((1u << n2) - 1u)), n1 + n2);
    return;
  }
  PutBitsApart(first, n1, second, n2);
}

// A code of up to 25 bits (values below 8191) is one write: its leading
// zeros and the code together. The eight bytes of room keep it where the
// two writes of PutUEPieces would both have taken the direct path, so the
// bits, the count and the overflow mark come out the same.
inline uint32_t CH264pBs::PutUE(uint32_t value) {
  const uint32_t code = value + 1;
  if (value < 8191 && !m_bOverflow && static_cast<uint32_t>(current - start) + 8u <= size) {
    const uint32_t length = 31 - static_cast<uint32_t>(__builtin_clz(code));  // bit length of code - 1
    PutBitsDirect(code, 2 * length + 1);  // at most 25 bits, as in PutBitsTwo
    return 2 * length + 1;
  }
  return PutUEPieces(value);
}

}  // namespace SWE
