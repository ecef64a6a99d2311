// Fuzzes the codec: the same arbitrary payload is decoded as a request, a response and an event.
// Only that first decode may refuse the payload, with a DecodingException. What it gives must
// encode, the encoded bytes must decode to an equal value, and that value must encode to the same
// bytes; anything else escaping, or any difference, is a finding.

#include "mac/protocol/message/wire/Codec.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>

#include "mac/protocol/frame/FrameReader.h"

namespace {

using mic::protocol::Codec;
using mic::protocol::DecodingException;

template <typename Decode, typename Encode>
void roundTrip(std::span<const std::uint8_t> payload, Decode decode, Encode encode) {
    std::optional<decltype(decode(payload))> value;
    try {
        value.emplace(decode(payload));
    } catch (const DecodingException&) {
        // Most arbitrary payloads do not decode; that is the expected way to refuse them.
        return;
    }
    // NOTE: outside the try on purpose. Bytes that the encoder wrote and the decoder cannot read
    // back are an encoder fault, and must abort here rather than pass as one more refused input.
    // Inputs are kept below a quarter of the frame bound, so no decoded value (whose text may
    // grow threefold where malformed bytes become U+FFFD) is too large to encode.
    const mic::protocol::Frame frame = encode(*value);
    const auto again = decode(frame.payload());
    if (!(again == *value)) {
        std::abort();
    }
    const mic::protocol::Frame frameAgain = encode(again);
    const auto first = frame.payload();
    const auto second = frameAgain.payload();
    if (!std::equal(first.begin(), first.end(), second.begin(), second.end())) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > mic::protocol::MAX_FRAME_SIZE / 4) {
        return 0;
    }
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
