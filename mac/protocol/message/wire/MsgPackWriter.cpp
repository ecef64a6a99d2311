/*
 * Grows the writer's vector when the room between its cursor and limit runs out.
 */
#include "mac/protocol/message/wire/MsgPackWriter.h"

namespace mic::protocol::wire::detail {

std::uint8_t* growForWriter(std::vector<std::uint8_t>& out, std::size_t written,
                            std::size_t count) {
    // It at least doubles and is never below 64 bytes: with 10 written, 3 wanted and a size of 16,
    // the new size is 64.
    out.resize(std::max({written + count, 2 * out.size(), std::size_t{64}}));
    return out.data() + written;
}

}  // namespace mic::protocol::wire::detail
