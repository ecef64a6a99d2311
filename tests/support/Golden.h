#pragma once

// Golden examples of a message family on the wire: a message and the exact payload it is written
// as, checked both ways, and checked cut short.
//
//     const std::vector<Golden<Request>> goldens{{Request::Close{}, R"(a5 "close" 80)"}};
//     expectGoldens(
//         goldens, [](const Request& r) { return Codec::msgPack().encodeRequest(r, 7); },
//         mic::protocol::decodeRequest);
//
// Header-only; any test may use it.

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "tests/support/Decoded.h"
#include "tests/support/Hex.h"

namespace mic::test {

/// The payload of the capture format {48000, 1} under its key, as the Open request and the Opened
/// response carry it.
inline const std::string kFormat = R"(a6 "format" 82 aa "sampleRate" cd bb 80 a8 "channels" 01)";

/// One message and its payload, spelt as Hex.h reads it.
template <typename Message>
struct Golden {
    Message message;
    std::string wire;
};

/// Expects `encode` (a message to its frame) to write every golden's message as exactly its
/// payload, and `decode` to read that payload back as the message.
template <typename Message, typename Encode, typename Decode>
void expectGoldens(const std::vector<Golden<Message>>& goldens, Encode encode, Decode decode) {
    for (const Golden<Message>& g : goldens) {
        SCOPED_TRACE(g.message.toString());
        EXPECT_EQ(hex(encode(g.message).payload()), hex(bytes(g.wire)));
        EXPECT_EQ(decoded(decode, g.wire), Decoded<Message>(g.message));
    }
}

/// Expects `decode` to fail as cut short (see Decoded.h) on every proper prefix of the payload
/// `wire` spells, the empty one included, except the prefixes of the lengths in `decodable`, which
/// it must read. Each prefix is a copy of its own, so that a read past its end is caught.
template <typename Decode>
void expectPrefixesCutShort(Decode decode, const std::string& wire,
                            const std::set<std::size_t>& decodable = {}) {
    const std::vector<std::uint8_t> whole = bytes(wire);
    for (std::size_t length = 0; length < whole.size(); ++length) {
        SCOPED_TRACE(hex(std::span(whole).first(length)));
        const std::vector<std::uint8_t> prefix(whole.begin(),
                                               whole.begin() + static_cast<long>(length));
        if (decodable.contains(length)) {
            EXPECT_NO_THROW(decode(prefix));
        } else {
            expectCutShort(decode, prefix);
        }
    }
}

}  // namespace mic::test
