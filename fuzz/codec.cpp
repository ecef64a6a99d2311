// Fuzzes the codec: the same arbitrary payload is decoded as a request, a response and an event.
// Anything but a DecodingException escaping is a finding; so is a value that decodes, is encoded
// again, and then does not decode to an equal value with the same bytes.

#include "mac/protocol/message/wire/Codec.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

namespace {

using mic::protocol::Codec;
using mic::protocol::DecodingException;

template <typename Decode, typename Encode>
void roundTrip(std::span<const std::uint8_t> payload, Decode decode, Encode encode) {
    try {
        const auto value = decode(payload);
        const mic::protocol::Frame frame = encode(value);
        const auto again = decode(frame.payload());
        if (!(again == value)) {
            std::abort();
        }
        const mic::protocol::Frame frameAgain = encode(again);
        const auto first = frame.payload();
        const auto second = frameAgain.payload();
        if (!std::equal(first.begin(), first.end(), second.begin(), second.end())) {
            std::abort();
        }
    } catch (const DecodingException&) {
        // Most arbitrary payloads do not decode; that is the expected way to refuse them.
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> payload(data, size);
    const Codec& codec = Codec::msgPack();
    roundTrip(
        payload, [&codec](std::span<const std::uint8_t> p) { return codec.decodeRequest(p); },
        [&codec](const mic::protocol::Request& r) { return codec.encodeRequest(r, 1); });
    roundTrip(
        payload, [&codec](std::span<const std::uint8_t> p) { return codec.decodeResponse(p); },
        [&codec](const mic::protocol::Response& r) { return codec.encodeResponse(r, 1); });
    roundTrip(
        payload, [&codec](std::span<const std::uint8_t> p) { return codec.decodeEvent(p); },
        [&codec](const mic::protocol::Event& e) { return codec.toFrame(e); });
    return 0;
}
