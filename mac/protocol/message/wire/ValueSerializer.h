#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "mac/io/Utf8.h"
#include "mac/protocol/message/status/AuthStatus.h"
#include "mac/protocol/message/status/FailureCode.h"
#include "mac/protocol/message/wire/DecodingException.h"
#include "mac/protocol/message/wire/MsgPackReader.h"
#include "mac/protocol/message/wire/MsgPackWriter.h"
#include "mac/protocol/message/wire/RecordFields.h"

namespace mic::protocol::wire {

/// How a value of type T is written and read: `write`, `read` and `maxSize`, an upper bound of the
/// written bytes that lets the encoder size its payload once. One specialization per field type of
/// the protocol; a field of any other type fails to compile. Stateless; any thread.
template <typename T>
struct ValueSerializer;

template <typename Record>
class RecordSerializer;

/// Strings and map or array headers take at most five bytes ahead of their content.
inline constexpr std::size_t kMaxHeaderSize = 5;

template <>
struct ValueSerializer<bool> {
    static void write(MsgPackWriter& writer, bool value) { writer.writeBool(value); }
    static bool read(MsgPackReader& reader) { return reader.readBool(); }
    static std::size_t maxSize(bool) { return 1; }
};

template <>
struct ValueSerializer<std::int32_t> {
    static void write(MsgPackWriter& writer, std::int32_t value) { writer.writeInt(value); }
    static std::int32_t read(MsgPackReader& reader) { return reader.readInt32(); }
    static std::size_t maxSize(std::int32_t) { return 5; }
};

template <>
struct ValueSerializer<std::string> {
    static void write(MsgPackWriter& writer, const std::string& value) {
        writer.writeString(value);
    }
    static std::string read(MsgPackReader& reader) { return reader.readText(); }
    static std::size_t maxSize(const std::string& value) { return kMaxHeaderSize + value.size(); }
};

/// A text that may be absent: nil when it is.
template <>
struct ValueSerializer<std::optional<std::string>> {
    static void write(MsgPackWriter& writer, const std::optional<std::string>& value) {
        if (value) {
            writer.writeString(*value);
        } else {
            writer.writeNil();
        }
    }
    static std::optional<std::string> read(MsgPackReader& reader) {
        if (reader.nextIsNil()) {
            reader.readNil();
            return std::nullopt;
        }
        return reader.readText();
    }
    static std::size_t maxSize(const std::optional<std::string>& value) {
        return value ? kMaxHeaderSize + value->size() : 1;
    }
};

/// An enumeration travels as its entry's exact name: `name(entry)` gives it, and `kNamed` is the
/// enumeration's own lookup by name.
template <typename Enum, std::optional<Enum> (*kNamed)(std::string_view)>
struct EnumSerializer {
    static void write(MsgPackWriter& writer, Enum value) { writer.writeString(name(value)); }
    static Enum read(MsgPackReader& reader) {
        const std::string_view text = reader.readStringView();
        if (const std::optional<Enum> entry = kNamed(text)) {
            return *entry;
        }
        throw DecodingException(
            DecodingException::Reason::UNKNOWN_NAME,
            "\"" +
                io::decodeUtf8(
                    std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size())) +
                "\" names no entry");
    }
    static std::size_t maxSize(Enum value) { return kMaxHeaderSize + name(value).size(); }
};

template <>
struct ValueSerializer<AuthStatus> : EnumSerializer<AuthStatus, authStatusNamed> {};

template <>
struct ValueSerializer<FailureCode> : EnumSerializer<FailureCode, failureCodeNamed> {};

/// A list travels as an array of its elements in order.
template <typename Element>
struct ValueSerializer<std::vector<Element>> {
    static void write(MsgPackWriter& writer, const std::vector<Element>& list) {
        writer.writeArrayHeader(static_cast<std::uint32_t>(list.size()));
        for (const Element& element : list) {
            ValueSerializer<Element>::write(writer, element);
        }
    }
    static std::vector<Element> read(MsgPackReader& reader) {
        const std::uint32_t count = reader.readArrayHeader();
        std::vector<Element> list;
        // NOTE: the count is bounded by the bytes left, not by what an element costs in memory,
        // so the list grows with the elements actually read rather than being sized from it.
        for (std::uint32_t i = 0; i < count; ++i) {
            list.push_back(ValueSerializer<Element>::read(reader));
        }
        return list;
    }
    static std::size_t maxSize(const std::vector<Element>& list) {
        std::size_t size = kMaxHeaderSize;
        for (const Element& element : list) {
            size += ValueSerializer<Element>::maxSize(element);
        }
        return size;
    }
};

/// A nested record travels as its map.
template <typename Record>
requires requires {
    RecordFields<Record>::kFields;
}
struct ValueSerializer<Record> {
    static void write(MsgPackWriter& writer, const Record& record) {
        RecordSerializer<Record>::write(writer, record);
    }
    static Record read(MsgPackReader& reader) {
        return RecordSerializer<Record>::read(reader, RecordFields<Record>::kName);
    }
    static std::size_t maxSize(const Record& record) {
        return RecordSerializer<Record>::maxSize(record);
    }
};

}  // namespace mic::protocol::wire
