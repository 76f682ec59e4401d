/*
 * Checks H.264 byte-stream helpers on small hand-built streams: finding NAL units, walking SEI
 * messages, choosing where a time stamp goes, inserting it, and stepping an RTP sequence number.
 * Builders join messages into SEI units and units into access units, and returned pointers are
 * compared as offsets from the start of the data. Parser input lies in GuardedBytes, so a read
 * past the end faults even where no expectation would notice it. A length size of 1 stands for
 * start codes throughout, while 2 to 4 stand for big-endian length fields.
 */
#include "H264ByteStream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "ByteBuilders.h"

namespace {

using bytetest::Bytes;
using bytetest::Concat;
using bytetest::GuardedBytes;

// -1 stands for a null result.
int OffsetOf(const BYTE* result, const BYTE* base) { return result ? static_cast<int>(result - base) : -1; }

// These 16 bytes open the payload and tell a time-stamp message from other type 5 messages; with
// the 12 bytes that follow they make up the payload size of 28.
Bytes Uuid() { return Bytes(kTimeStampSeiUuid, kTimeStampSeiUuid + 16); }

// A precision-time-stamp message (header and 28 payload bytes).
Bytes TimeStampMessage(uint8_t fill = 0x11) { return Concat({{5, 28}, Uuid(), Bytes(12, fill)}); }
// A message of the given type and payload size, its payload filled with 0x22.
Bytes Message(uint8_t type, uint8_t size) { return Concat({{type, size}, Bytes(size, 0x22)}); }
// Wraps messages as a NAL unit: 0x06 is the header of type 6 and 0x80 holds the stop bit and
// alignment zeros. SeiUnit({Message(0, 2)}) gives 06 00 02 22 22 80.
Bytes SeiUnit(std::initializer_list<Bytes> messages) {
    Bytes unit{0x06};
    for (const Bytes& m : messages) unit.insert(unit.end(), m.begin(), m.end());
    unit.push_back(0x80);
    return unit;
}

// The result points just behind 00 00 01, and a start code with no byte after it counts as not
// found. In 00 00 02 00 00 01 41 the search must get past the near miss and answer 6.
TEST(FindNextNalUnit, FindsTheByteBehindTheFirstCompleteStartCode) {
    struct Case {
        const char* name;
        Bytes bytes;
        int expected;
    } cases[] = {
        {"start code with nothing behind it", {0, 0, 1}, -1},
        {"four-byte start code", {0, 0, 0, 1, 0x65}, 4},
        {"three-byte start code", {0, 0, 1, 0x41}, 3},
        {"start code after other bytes", {1, 2, 0, 0, 1, 9}, 5},
        {"near miss 00 00 02 first", {0, 0, 2, 0, 0, 1, 0x41}, 6},
        {"start code ending at the last byte", {0x41, 0, 0, 0, 1}, -1},
        {"no start code", {0, 0, 0, 0, 0, 0}, -1},
        {"two zero bytes", {0, 0}, -1},
        {"nothing", {}, -1},
    };
    for (const Case& c : cases) {
        GuardedBytes data(c.bytes);
        EXPECT_EQ(c.expected, OffsetOf(FindNextNalUnit(data.data(), data.size()), data.data())) << c.name;
    }
    // The size is positive here, so the null pointer has to be caught by itself and not through an
    // empty range.
    EXPECT_EQ(nullptr, FindNextNalUnit(static_cast<const BYTE*>(nullptr), 10));
}

TEST(NalReader, AcceptsLengthSizesOneToFour) {
    CNalReader reader;
    EXPECT_EQ(1, reader.GetLengthSize());
    // A refused size must leave the earlier setting alone, so the getter still answers the default
    // of 1.
    for (int bad : {0, 5, -1}) {
        EXPECT_FALSE(reader.SetLengthSize(bad)) << bad;
        EXPECT_EQ(1, reader.GetLengthSize());
    }
    for (int good : {1, 2, 3, 4}) {
        EXPECT_TRUE(reader.SetLengthSize(good));
        EXPECT_EQ(good, reader.GetLengthSize());
    }
}

// With length fields the unit starts right behind the field: 00 00 01 2C means 256 + 44 = 300
// bytes at offset 4, and 299 available bytes give null. A length of 0 is accepted if a byte
// follows the field, but a field that fills the rest is not. With start codes the length is -1, as
// the end of the unit is not searched for.
TEST(NalReader, ReadsLengthFieldsAndRejectsUnitsPastTheEnd) {
    struct Case {
        const char* name;
        int lengthSize;
        Bytes bytes;
        int expectedOffset;
        int expectedLength;
    } cases[] = {
        {"4-byte length 300", 4, Concat({{0, 0, 1, 0x2C}, Bytes(300, 0x41)}), 4, 300},
        {"4-byte length 300, one byte short", 4, Concat({{0, 0, 1, 0x2C}, Bytes(299, 0x41)}), -1, 0},
        {"2-byte length", 2, {0, 3, 0x41, 1, 2}, 2, 3},
        {"3-byte length", 3, {0, 0, 2, 0x41, 1}, 3, 2},
        {"length field filling the rest", 4, {0, 0, 0, 0}, -1, 0},
        {"length field cut short", 2, {0}, -1, 0},
        {"huge length", 4, {0xFF, 0xFF, 0xFF, 0xFF, 0x41}, -1, 0},
        {"length 0", 2, {0, 0, 0x41}, 2, 0},
        {"start codes", 1, {0, 0, 1, 0x41, 5}, 3, -1},
    };
    for (const Case& c : cases) {
        GuardedBytes data(c.bytes);
        CNalReader reader;
        ASSERT_TRUE(reader.SetLengthSize(c.lengthSize));
        // An unlikely start value shows whether the call wrote the length. It is compared only for
        // a found unit, so the 0 in the null cases is a filler.
        int length = 12345;
        const BYTE* unit = reader.NextNalUnit(data.data(), data.end(), &length);
        EXPECT_EQ(c.expectedOffset, OffsetOf(unit, data.data())) << c.name;
        if (unit) {
            EXPECT_EQ(c.expectedLength, length) << c.name;
        }
        // The length output is optional; leaving it out must not change the unit found.
        EXPECT_EQ(unit, reader.NextNalUnit(data.data(), data.end(), nullptr)) << c.name;
    }
}

// WriteLength stores exactly as many bytes as the length size, and the 0xEE bytes behind them must
// survive. A value too large for the field loses its high bits: 0x12345 in two bytes becomes 23
// 45. Size 1 writes nothing, since start codes carry no length.
TEST(NalReader, WritesBigEndianLengths) {
    struct Case {
        int lengthSize;
        DWORD value;
        Bytes expected;
    } cases[] = {
        {4, 300, {0, 0, 1, 0x2C, 0xEE}},
        {3, 300, {0, 1, 0x2C, 0xEE, 0xEE}},
        {2, 300, {1, 0x2C, 0xEE, 0xEE, 0xEE}},
        {2, 0x12345, {0x23, 0x45, 0xEE, 0xEE, 0xEE}},
        {1, 300, {0xEE, 0xEE, 0xEE, 0xEE, 0xEE}},
    };
    for (const Case& c : cases) {
        Bytes out(5, 0xEE);
        CNalReader reader;
        ASSERT_TRUE(reader.SetLengthSize(c.lengthSize));
        reader.WriteLength(out.data(), c.value);
        EXPECT_EQ(c.expected, out) << c.lengthSize << " " << c.value;
    }
}

// Type and size are each coded as a run of FF bytes, worth 255 apiece, plus a final smaller byte:
// FF FF 05 is 255 + 255 + 5 = 515 and FF 01 is 256. The whole payload must fit in the range, but
// an empty payload may sit right at the end, as in the second case.
TEST(SeiMessages, HeadersReadWithinTheirRange) {
    struct Case {
        const char* name;
        Bytes bytes;
        bool ok;
        int type;
        int size;
        int payloadOffset;
    } cases[] = {
        {"time stamp", TimeStampMessage(), true, 5, 28, 2},
        {"type coded FF FF 05", {0xFF, 0xFF, 5, 0}, true, 515, 0, 4},
        {"size coded FF 01", Concat({{4, 0xFF, 1}, Bytes(256, 0)}), true, 4, 256, 3},
        {"size missing", {0xFF, 1}, false, 0, 0, 0},
        {"payload past the end", {5, 3, 0xAA, 0xAA}, false, 0, 0, 0},
        {"type runs off the end", {0xFF, 0xFF}, false, 0, 0, 0},
        {"size runs off the end", {5, 0xFF}, false, 0, 0, 0},
        {"nothing", {}, false, 0, 0, 0},
    };
    for (const Case& c : cases) {
        GuardedBytes data(c.bytes);
        const BYTE* p = data.data();
        int type = -7;
        int size = -7;
        EXPECT_EQ(c.ok, ReadSeiMessageHeader(&p, data.end(), &type, &size) != FALSE) << c.name;
        if (c.ok) {
            EXPECT_EQ(c.type, type) << c.name;
            EXPECT_EQ(c.size, size) << c.name;
            EXPECT_EQ(c.payloadOffset, p - data.data()) << c.name;
        } else {
            // On failure the caller's position stays at the start of the message, so a caller can
            // still tell where the unreadable part begins.
            EXPECT_EQ(data.data(), p) << c.name;
        }
    }
}

// The offset found is that of the payload, not of the message: 2 behind a lone header, and 4 + 2 =
// 6 after a buffering period message of four bytes. A cut message ends the scan but keeps the
// flags gathered before it. Type 5 messages count only with both the right size and the right
// UUID.
TEST(SeiMessages, ScanAndFindTheTimeStamp) {
    Bytes otherUuid = Uuid();
    // One changed byte is enough to make this ordinary user data.
    otherUuid[0] = 'X';
    struct Case {
        const char* name;
        Bytes payload;  // behind the NAL header
        DWORD flags;
        int timeStampOffset;
    } cases[] = {
        {"buffering period only", Concat({Message(0, 2), {0x80}}), SEI_HAS_BUFFERING_PERIOD, -1},
        {"time stamp only", Concat({TimeStampMessage(), {0x80}}), SEI_HAS_TIME_STAMP, 2},
        {"buffering period and time stamp", Concat({Message(0, 2), TimeStampMessage(), {0x80}}),
         SEI_HAS_BUFFERING_PERIOD | SEI_HAS_TIME_STAMP, 6},
        {"other user data", Concat({{5, 28}, otherUuid, Bytes(12, 0), {0x80}}), 0, -1},
        {"user data of another size", Concat({{5, 20}, Uuid(), Bytes(4, 0), {0x80}}), 0, -1},
        {"time stamp cut short", Concat({{5, 28}, Uuid(), Bytes(4, 0)}), 0, -1},
        {"buffering period then a cut message", Concat({Message(0, 2), {6, 9, 1}}), SEI_HAS_BUFFERING_PERIOD, -1},
        {"two bytes", {0, 0}, 0, -1},
        {"nothing", {}, 0, -1},
    };
    for (const Case& c : cases) {
        GuardedBytes data(c.payload);
        EXPECT_EQ(c.flags, ScanSeiMessages(data.data(), data.end())) << c.name;
        EXPECT_EQ(c.timeStampOffset, OffsetOf(FindTimeStampSei(data.data(), data.end()), data.data())) << c.name;
    }
}

// An access unit in one of the packagings, with the offsets of its units'
// header bytes.
struct PackedAccessUnit {
    Bytes bytes;
    // Runs parallel to the list of units given to Pack, so entry i is the offset of unit i behind
    // its start code or length field.
    std::vector<int> headerOffsets;
};

// Joins the units in the packaging that CNalReader expects for the same length size, so one list
// of units can serve as input for each packaging.
PackedAccessUnit Pack(const std::vector<Bytes>& units, int lengthSize) {
    PackedAccessUnit au;
    for (const Bytes& unit : units) {
        if (lengthSize == 1) {
            au.bytes.insert(au.bytes.end(), {0, 0, 0, 1});
        } else {
            // Writes the length from the highest byte down. For a unit of 5 bytes and a length
            // size of 2, the shifts by 8 and 0 give 00 05.
            for (int i = lengthSize - 1; i >= 0; --i) au.bytes.push_back(static_cast<uint8_t>(unit.size() >> (8 * i)));
        }
        au.headerOffsets.push_back(static_cast<int>(au.bytes.size()));
        au.bytes.insert(au.bytes.end(), unit.begin(), unit.end());
    }
    return au;
}

// The walk stops at an SEI unit unless it holds nothing but a buffering period, or else at the
// first slice or prefix unit. The unit type is the low five bits of the header: 0x65 is 5, 0x41 is
// 1, 0x6E is 14 and 0x74 is 20. An SEI unit with both a buffering period and a time stamp is still
// an answer.
TEST(TimeStampInsertPoint, ChoosesTheSeiUnitOrTheFirstSlice) {
    const Bytes aud{0x09, 0xF0};
    const Bytes sps{0x67, 0x42, 0xC0, 0x1E, 0xDA};
    const Bytes pps{0x68, 0xCE, 0x3C, 0x80};
    const Bytes idr{0x65, 0x88, 0x84};
    const Bytes slice{0x41, 0x9A, 0x02};
    const Bytes extension{0x74, 0x01, 0x02};  // type 20: not a slice of this kind
    const Bytes prefix{0x6E, 0x01, 0x02};     // type 14
    const Bytes bpOnly = SeiUnit({Message(0, 2)});
    const Bytes userData = SeiUnit({Message(5, 20)});
    const Bytes bpAndTs = SeiUnit({Message(0, 2), TimeStampMessage()});
    struct Case {
        const char* name;
        std::vector<Bytes> units;
        // Index into units. The flags beside it are compared only when that unit is an SEI unit.
        int answerUnit;
        DWORD flags;
    } cases[] = {
        {"buffering-period SEI skipped", {aud, sps, pps, bpOnly, idr}, 4, SEI_HAS_BUFFERING_PERIOD},
        {"SEI without buffering period", {sps, pps, userData, idr}, 2, 0},
        {"SEI holding a time stamp", {bpAndTs, idr}, 0, SEI_HAS_BUFFERING_PERIOD | SEI_HAS_TIME_STAMP},
        {"non-IDR slice", {aud, slice}, 1, 0},
        {"prefix unit (type 14)", {aud, prefix, slice}, 1, 0},
        {"type 20 is passed over", {extension, slice}, 1, 0},
    };
    for (const Case& c : cases) {
        for (int lengthSize : {1, 2, 3, 4}) {
            const PackedAccessUnit au = Pack(c.units, lengthSize);
            GuardedBytes data(au.bytes);
            CNalReader reader;
            ASSERT_TRUE(reader.SetLengthSize(lengthSize));
            int unitLength = 12345;
            // Neither start value is a valid answer, so an output that was never written shows up
            // in the comparisons.
            DWORD flags = 0xDEAD;
            const BYTE* answer = FindTimeStampInsertPoint(data.data(), data.size(), reader, &unitLength, &flags);
            const std::string what = std::string(c.name) + ", length size " + std::to_string(lengthSize);
            ASSERT_EQ(au.headerOffsets[c.answerUnit], OffsetOf(answer, data.data())) << what;
            const Bytes& unit = c.units[c.answerUnit];
            if (unit[0] == 0x06) {
                EXPECT_EQ(c.flags, flags) << what;
                // With start codes the length runs to the next start code's
                // 00 00 01, so the first zero of a 4-byte code counts.
                EXPECT_EQ(static_cast<int>(unit.size()) + (lengthSize == 1 ? 1 : 0), unitLength) << what;
            } else {
                // With start codes the length of a unit that is not SEI stays unknown. This holds
                // even for the prefix unit, although a slice follows it and would mark its end.
                EXPECT_EQ(lengthSize == 1 ? -1 : static_cast<int>(unit.size()), unitLength) << what;
            }
        }
    }
}

TEST(TimeStampInsertPoint, EndsOfAccessUnits) {
    const Bytes sps{0x67, 0x42, 0xC0, 0x1E, 0xDA};
    const Bytes pps{0x68, 0xCE, 0x3C, 0x80};
    const Bytes userData = SeiUnit({Message(5, 20)});
    for (int lengthSize : {1, 2, 4}) {
        CNalReader reader;
        ASSERT_TRUE(reader.SetLengthSize(lengthSize));
        int unitLength = 0;
        DWORD flags = 0;
        const std::string what = "length size " + std::to_string(lengthSize);

        // No slice: with length fields the walk reaches the end, which is the
        // answer; with start codes it runs out of units first.
        GuardedBytes noSlice(Pack({sps, pps}, lengthSize).bytes);
        const BYTE* answer = FindTimeStampInsertPoint(noSlice.data(), noSlice.size(), reader, &unitLength, &flags);
        // The end pointer is a valid place to insert but not to read, so callers must compare it
        // with the end before using it.
        EXPECT_EQ(lengthSize == 1 ? nullptr : noSlice.end(), answer) << what;

        // A trailing SEI unit has no end with start codes.
        const PackedAccessUnit seiLast = Pack({sps, userData}, lengthSize);
        GuardedBytes trailing(seiLast.bytes);
        answer = FindTimeStampInsertPoint(trailing.data(), trailing.size(), reader, &unitLength, &flags);
        // With length fields the SEI unit's end is known even at the end of the data, so it can be
        // the answer.
        EXPECT_EQ(lengthSize == 1 ? -1 : seiLast.headerOffsets[1], OffsetOf(answer, trailing.data())) << what;

        // A length field that claims more than is left ends the walk.
        if (lengthSize > 1) {
            PackedAccessUnit lying = Pack({sps, pps, {0x65, 0x88}}, lengthSize);
            // The byte in front of the header is the lowest byte of the length field, so the
            // two-byte unit now claims 127 bytes.
            lying.bytes[lying.headerOffsets[2] - 1] = 0x7F;
            GuardedBytes data(lying.bytes);
            EXPECT_EQ(nullptr, FindTimeStampInsertPoint(data.data(), data.size(), reader, &unitLength, &flags)) << what;
        }
    }
}

TEST(TimeStampInsertPoint, TruncatedAndRandomDataStaysInRange) {
    const std::vector<Bytes> units = {{0x09, 0xF0}, {0x67, 0x42, 0xC0, 0x1E}, SeiUnit({Message(0, 2)}),
                                      SeiUnit({Message(0, 2), TimeStampMessage()}), {0x65, 0x88, 0x84, 0x21}};
    // The fixed seed makes each run produce the same noise, so a failure can be repeated.
    std::mt19937 random(12345);
    for (int lengthSize : {1, 2, 3, 4}) {
        CNalReader reader;
        ASSERT_TRUE(reader.SetLengthSize(lengthSize));
        const Bytes whole = Pack(units, lengthSize).bytes;
        std::vector<Bytes> inputs;
        // Takes each prefix from empty to complete, which cuts the data inside start codes, length
        // fields, message headers and payloads in turn.
        for (size_t n = 0; n <= whole.size(); ++n) inputs.emplace_back(whole.begin(), whole.begin() + n);
        for (int i = 0; i < 300; ++i) {
            Bytes noise(random() % 80);
            // Mostly small values so that start codes, SEI types and short
            // lengths turn up often.
            for (uint8_t& b : noise) b = static_cast<uint8_t>(random() % 4 == 0 ? random() : random() % 7);
            inputs.push_back(noise);
        }
        for (const Bytes& input : inputs) {
            GuardedBytes data(input);
            int unitLength = 0;
            DWORD flags = 0;
            const BYTE* answer = FindTimeStampInsertPoint(data.data(), data.size(), reader, &unitLength, &flags);
            if (answer) {
                EXPECT_GE(answer, data.data());
                EXPECT_LE(answer, data.end());
                // Lengths of 0 and -1 give no range to check; a positive one must stay inside the
                // data.
                if (unitLength > 0) {
                    EXPECT_LE(answer + unitLength, data.end());
                }
            }
            // The results are ignored on purpose: for arbitrary bytes the check is that the guard
            // page is not touched.
            ScanSeiMessages(data.data(), data.end());
            FindTimeStampSei(data.data(), data.end());
        }
    }
}

// The new message goes behind the leading messages of types 0 to 4 and in front of the first of
// type 5 or higher. The search does not resume after that, so with types 5 and 0 in this order it
// goes to the very front. A header that cannot be read also ends the search, and the bytes from
// there on are moved unchanged.
TEST(InsertTimeStampSei, GoesBehindTheMessagesBelowTypeFive) {
    Bytes payload = Concat({Uuid(), Bytes(12, 0x77)});
    const Bytes newMessage = Concat({{5, 28}, payload});
    const Bytes m0 = Message(0, 2), m1 = Message(1, 3), m4 = Message(4, 1), m6 = Message(6, 1), m5 = Message(5, 20);
    // Lies behind the SEI unit and must move up by the 30 inserted bytes, 2 of header and 28 of
    // payload, without being altered.
    const Bytes slice{0, 0, 0, 1, 0x65, 0x88};
    struct Case {
        const char* name;
        Bytes before;  // messages in front of the insertion point
        Bytes after;   // messages and trailing bits behind it
    } cases[] = {
        {"types 0, 1 and 6", Concat({m0, m1}), Concat({m6, {0x80}})},
        {"types 0 to 4 only", Concat({m0, m1, m4}), {0x80}},
        {"other user data first", {}, Concat({m5, m0, {0x80}})},
        {"no messages", {}, {0x80}},
        {"a cut header", Concat({m1}), {0xFF, 0xFF}},
    };
    for (const Case& c : cases) {
        const Bytes messages = Concat({c.before, c.after});
        const Bytes original = Concat({{0, 0, 0, 1, 0x06}, messages, slice});
        const Bytes expected = Concat({{0, 0, 0, 1, 0x06}, c.before, newMessage, c.after, slice});
        // Exactly 30 bytes of room: the last written byte touches the guard page.
        GuardedBytes data(original, kTimeStampSeiMessageSize);
        // Skips the four-byte start code and the NAL header. The end below takes in the trailing
        // bits but not the slice.
        BYTE* messageStart = data.data() + 5;
        BYTE* messageEnd = messageStart + messages.size();
        int length = static_cast<int>(original.size());
        // The capacity includes the spare room, while the length goes in as the bytes in use and
        // comes back 30 larger.
        ASSERT_EQ(S_OK, InsertTimeStampSei(messageStart, messageEnd, data.data() + length, payload.data(),
                                           data.size(), &length))
            << c.name;
        EXPECT_EQ(static_cast<int>(expected.size()), length) << c.name;
        EXPECT_EQ(expected, data.Copy(data.size())) << c.name;
    }
}

TEST(InsertTimeStampSei, RefusesWithoutRoomOrWithBadRanges) {
    const Bytes payload = Concat({Uuid(), Bytes(12, 0x77)});
    const Bytes original = Concat({{0, 0, 1, 0x06}, Message(0, 2), {0x80}});
    // The message needs 30 bytes, so 29 is the closest miss. The 9 original bytes and the length
    // must stay as they were, which means the room is checked before any bytes are moved.
    for (int room : {0, 1, 29}) {
        GuardedBytes data(original, static_cast<size_t>(room));
        int length = static_cast<int>(original.size());
        BYTE* dataEnd = data.data() + length;
        EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER),
                  InsertTimeStampSei(data.data() + 4, dataEnd, dataEnd, payload.data(), data.size(), &length))
            << room;
        EXPECT_EQ(static_cast<int>(original.size()), length);
        EXPECT_EQ(original, data.Copy(original.size()));
    }
    // Forty spare bytes are more than enough, so the errors below can come only from the
    // arguments.
    GuardedBytes data(original, 40);
    int length = static_cast<int>(original.size());
    BYTE* start = data.data() + 4;
    BYTE* dataEnd = data.data() + length;
    EXPECT_EQ(E_POINTER, InsertTimeStampSei(start, dataEnd, dataEnd, nullptr, data.size(), &length));
    EXPECT_EQ(E_POINTER, InsertTimeStampSei(start, dataEnd, dataEnd, payload.data(), data.size(), nullptr));
    // Here the start lies behind the end of the messages; the next call puts that end one byte
    // past the data in use.
    EXPECT_EQ(E_INVALIDARG, InsertTimeStampSei(dataEnd, start, dataEnd, payload.data(), data.size(), &length));
    EXPECT_EQ(E_INVALIDARG, InsertTimeStampSei(start, dataEnd + 1, dataEnd, payload.data(), data.size(), &length));
    int negative = -1;
    EXPECT_EQ(E_INVALIDARG, InsertTimeStampSei(start, dataEnd, dataEnd, payload.data(), data.size(), &negative));
    // One comparison at the end covers all the refused calls above: none of them may have written
    // to the data.
    EXPECT_EQ(original, data.Copy(original.size()));
}

// The sequence number is the big-endian pair at bytes 2 and 3: 12 FF becomes 13 00, and FF FF
// wraps to 00 00 without touching the bytes before it. A packet needs the full 12-byte fixed RTP
// header, so 4 + 7 = 11 bytes are refused and left unchanged.
TEST(RtpSequenceNumber, IncrementsBigEndianWithCarry) {
    struct Case {
        Bytes packet;
        bool ok;
        Bytes expected;
    } cases[] = {
        {Concat({{0x80, 0x60, 0x12, 0xFF}, Bytes(8, 0)}), true, Concat({{0x80, 0x60, 0x13, 0x00}, Bytes(8, 0)})},
        {Concat({{0x80, 0x60, 0xFF, 0xFF}, Bytes(8, 0)}), true, Concat({{0x80, 0x60, 0x00, 0x00}, Bytes(8, 0)})},
        {Concat({{0x80, 0x60, 0x00, 0x01}, Bytes(9, 0)}), true, Concat({{0x80, 0x60, 0x00, 0x02}, Bytes(9, 0)})},
        {Concat({{0x80, 0x60, 0x12, 0xFF}, Bytes(7, 0)}), false, Concat({{0x80, 0x60, 0x12, 0xFF}, Bytes(7, 0)})},
    };
    for (const Case& c : cases) {
        GuardedBytes data(c.packet);
        EXPECT_EQ(c.ok, IncrementRtpSequenceNumber(data.data(), data.size()) != FALSE);
        EXPECT_EQ(c.expected, data.Copy(c.packet.size()));
    }
    // The size alone would pass the check for 12 bytes, so the null pointer has to be refused
    // separately.
    EXPECT_FALSE(IncrementRtpSequenceNumber(nullptr, 20));
}

}  // namespace
