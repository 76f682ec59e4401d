/*
 * Takes RTP packets one at a time, checks them and puts the NAL units they carry back together.
 * Each packet is first compared with the previous one; then its payload is added as a whole unit
 * or collected in fragment_ until the end bit, and the marker bit moves current_ to units_.
 * Packets must come in sending order, as nothing is reordered.
 */
#include "RtpDepacketizer.h"

namespace rtptest {

// Only decodes, in network byte order; judging the values is left to Receive. A short packet
// leaves *header untouched.
bool ParseRtpHeader(const Bytes& packet, RtpHeader* header) {
    if (packet.size() < 12) return false;
    header->version = packet[0] >> 6;
    header->padding = (packet[0] & 0x20) != 0;
    header->extension = (packet[0] & 0x10) != 0;
    header->csrcCount = packet[0] & 0x0F;
    header->marker = (packet[1] & 0x80) != 0;
    header->payloadType = packet[1] & 0x7F;
    header->sequenceNumber = static_cast<uint16_t>(packet[2] << 8 | packet[3]);
    header->timeStamp = static_cast<uint32_t>(packet[4]) << 24 | packet[5] << 16 | packet[6] << 8 | packet[7];
    header->ssrc = static_cast<uint32_t>(packet[8]) << 24 | packet[9] << 16 | packet[10] << 8 | packet[11];
    return true;
}

void Depacketizer::Fail(const std::string& what) {
    // Keeps the first error, since later ones may be mere consequences of it.
    if (error_.empty()) error_ = what;
}

void Depacketizer::Receive(const Bytes& packet) {
    RtpHeader header;
    if (!ParseRtpHeader(packet, &header)) return Fail("packet shorter than the RTP header");
    if (header.version != 2) return Fail("RTP version is not 2");
    if (header.padding || header.extension || header.csrcCount != 0) return Fail("unexpected P, X or CC");
    if (havePrevious_) {
        // The cast makes 65535 + 1 wrap to 0; as an int the sum would be 65536 and never match.
        if (header.sequenceNumber != static_cast<uint16_t>(previous_.sequenceNumber + 1))
            Fail("sequence numbers not consecutive");
        if (header.ssrc != previous_.ssrc) Fail("SSRC changed");
        if (header.payloadType != previous_.payloadType) Fail("payload type changed");
        // RFC 6184 5.1: all packets of one access unit carry its time stamp.
        if (!previous_.marker && header.timeStamp != previous_.timeStamp) Fail("time stamp changed inside an access unit");
    }
    havePrevious_ = true;
    // Stored before the payload checks, so a packet rejected below still counts in the sequence
    // and causes no second error at the next one.
    previous_ = header;
    if (packet.size() < 13) return Fail("packet without payload");

    const uint8_t indicator = packet[12];
    if (indicator & 0x80) return Fail("forbidden_zero_bit set");
    const int type = indicator & 0x1F;
    if (current_.nalUnits.empty() && !fragmenting_) current_.timeStamp = header.timeStamp;
    if (type >= 1 && type <= 23) {
        if (fragmenting_) return Fail("single NAL unit packet inside a fragmented unit");
        current_.nalUnits.emplace_back(packet.begin() + 12, packet.end());
    } else if (type == 28) {
        if (packet.size() < 15) return Fail("FU-A without payload");
        const uint8_t fuHeader = packet[13];
        const bool start = fuHeader & 0x80, end = fuHeader & 0x40;
        if (fuHeader & 0x20) return Fail("FU header R bit set");
        if (start && end) return Fail("FU-A with both start and end bits");
        if (start) {
            if (fragmenting_) return Fail("FU-A start inside a fragmented unit");
            fragmenting_ = true;
            // Rebuilds the NAL header, which fragments do not carry as such: top three bits from
            // the indicator, type from the FU header. 0x7C and 0x85 give 0x60 | 0x05 = 0x65.
            fragment_.assign(1, static_cast<uint8_t>((indicator & 0xE0) | (fuHeader & 0x1F)));
        } else if (!fragmenting_) {
            return Fail("FU-A continuation without a start");
        }
        fragment_.insert(fragment_.end(), packet.begin() + 14, packet.end());
        if (end) {
            current_.nalUnits.push_back(fragment_);
            fragmenting_ = false;
        } else if (header.marker) {
            Fail("marker bit on a fragment that does not end its unit");
        }
    } else {
        return Fail("unsupported packet type " + std::to_string(type));
    }
    if (header.marker) {
        units_.push_back(current_);
        current_ = AccessUnit();
    }
}

Bytes Depacketizer::AnnexB() const {
    Bytes out;
    auto add = [&out](const AccessUnit& unit) {
        for (const Bytes& nal : unit.nalUnits) {
            out.insert(out.end(), {0, 0, 0, 1});
            out.insert(out.end(), nal.begin(), nal.end());
        }
    };
    for (const AccessUnit& unit : units_) add(unit);
    // Adds the finished NAL units of an access unit still waiting for its marker; a fragment in
    // progress is left out.
    add(current_);
    return out;
}

}  // namespace rtptest
