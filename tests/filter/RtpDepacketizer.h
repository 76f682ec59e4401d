#pragma once
// A receiver of the H.264 RTP payload format, written from RFC 3550 and
// RFC 6184 alone: it checks each packet's fixed header and rebuilds the NAL
// units from single NAL unit packets and FU-A fragments. It shares no code
// with the packetizer it judges.

#include <cstdint>
#include <string>
#include <vector>

namespace rtptest {

using Bytes = std::vector<uint8_t>;

struct RtpHeader {
    int version = 0;
    bool padding = false;
    bool extension = false;
    int csrcCount = 0;
    bool marker = false;
    int payloadType = 0;
    uint16_t sequenceNumber = 0;
    uint32_t timeStamp = 0;
    uint32_t ssrc = 0;
};

// False for a packet shorter than the fixed header.
bool ParseRtpHeader(const Bytes& packet, RtpHeader* header);

struct AccessUnit {
    std::vector<Bytes> nalUnits;
    uint32_t timeStamp = 0;
};

class Depacketizer {
public:
    // Takes one packet; a violation of the RFCs goes to Error() and the
    // packet is ignored.
    void Receive(const Bytes& packet);

    // Access units ended by a packet with the marker bit.
    const std::vector<AccessUnit>& AccessUnits() const { return units_; }
    // Every unit received, behind 4-byte start codes.
    Bytes AnnexB() const;
    const std::string& Error() const { return error_; }
    bool HasOpenAccessUnit() const { return !current_.nalUnits.empty() || fragmenting_; }

private:
    void Fail(const std::string& what);

    std::vector<AccessUnit> units_;
    AccessUnit current_;
    Bytes fragment_;
    bool fragmenting_ = false;
    bool havePrevious_ = false;
    RtpHeader previous_;
    std::string error_;
};

}  // namespace rtptest
