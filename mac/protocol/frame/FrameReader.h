#pragma once

#include <cstdint>
#include <optional>

#include "mac/io/BufferedSource.h"
#include "mac/protocol/frame/Frame.h"

namespace mic::protocol {

/// The largest payload length a reader accepts, inclusive. The length field is compared as an
/// unsigned number, so a length with its top bit set is beyond it too. Writers do not check it.
inline constexpr std::uint32_t MAX_FRAME_SIZE = 1048576;

/// Cuts the byte stream of a connection into frames.
///
///     mic::io::BufferedSource source(socket);
///     FrameReader reader(source);
///     while (std::optional<Frame> frame = reader.read()) { ... }
///
/// Not thread-safe: one thread reads (the session's). Does not own the source, which must outlive
/// the reader.
class FrameReader {
  public:
    explicit FrameReader(io::BufferedSource& source) : source_(source) {}

    /// The next whole frame, or none when the stream ends, between frames or inside one. Blocks
    /// until the frame is complete or the stream has ended. Throws ProtocolException for an unknown
    /// type byte or a length above MAX_FRAME_SIZE, before anything after the offending field is
    /// awaited or allocated. A received ping's payload is read and dropped. After a none or a
    /// throw the reader is not used again.
    std::optional<Frame> read();

  private:
    std::optional<std::int32_t> readInt();

    io::BufferedSource& source_;
};

}  // namespace mic::protocol
