#pragma once

#include <array>
#include <cstdint>
#include <optional>

namespace mic::protocol {

/// The kinds of frame, each with its type byte on the wire and whether a request id follows it.
class FrameType {
  public:
    enum Entry : std::uint8_t { REQUEST, RESPONSE, EVENT, AUDIO, PING };

    constexpr FrameType(Entry entry) : entry_(entry) {}  // NOLINT: used like the enum it wraps
    constexpr operator Entry() const { return entry_; }  // NOLINT

    /// The type byte on the wire.
    constexpr std::int8_t typeCode() const { return static_cast<std::int8_t>(entry_); }

    /// True for REQUEST and RESPONSE, whose header carries a request id after the type byte.
    constexpr bool hasRequestId() const { return entry_ == REQUEST || entry_ == RESPONSE; }

    /// The entry whose type byte is `byte`, or none.
    static constexpr std::optional<FrameType> fromTypeCode(std::uint8_t byte) {
        for (Entry entry : kEntries) {
            if (static_cast<std::uint8_t>(FrameType(entry).typeCode()) == byte) {
                return FrameType(entry);
            }
        }
        return std::nullopt;
    }

  private:
    static constexpr std::array kEntries{REQUEST, RESPONSE, EVENT, AUDIO, PING};

    Entry entry_;
};

}  // namespace mic::protocol
