#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "mac/protocol/message/wire/DecodingException.h"
#include "mac/protocol/message/wire/Field.h"
#include "mac/protocol/message/wire/MsgPackReader.h"
#include "mac/protocol/message/wire/MsgPackWriter.h"
#include "mac/protocol/message/wire/RecordFields.h"
#include "mac/protocol/message/wire/ValueSerializer.h"

namespace mic::protocol::wire {

/// The member serializer of a record or object, driven by its `RecordFields` table.
///
/// Writing: a map with one entry per field, in table order, every field present.
/// Reading: a map whose entries may come in any order; an unknown key is skipped with its value; a
/// repeated key's later value counts; the map ends early, without failing, when the payload ends
/// or the next key is not a string (that byte is left to the reader's next use); then every
/// required field must have been read.
///
/// Stateless; any thread.
template <typename Record>
class RecordSerializer {
  public:
    static void write(MsgPackWriter& writer, const Record& record) {
        writer.writeMapHeader(static_cast<std::uint32_t>(kCount));
        writeFields(writer, record, std::make_index_sequence<kCount>{});
    }

    /// Reads one map as a `Record`; `what` names it in error texts (a wire name or a type name).
    /// Throws DecodingException.
    static Record read(MsgPackReader& reader, std::string_view what) {
        // The record has no default, so reading starts from a blank one; `seen`, not the blank
        // values, tells which fields were read.
        Record record = blank();
        std::array<bool, kCount> seen{};
        const std::uint32_t entries = reader.readMapHeader();
        for (std::uint32_t i = 0; i < entries && reader.nextIsString(); ++i) {
            const std::string_view key = reader.readStringView();
            if (!readKnown(reader, key, record, seen, std::make_index_sequence<kCount>{})) {
                reader.skip();
            }
        }
        requirePresent(seen, what, std::make_index_sequence<kCount>{});
        return record;
    }

    /// A record of blank values (zero, false, empty, none, the first entry; a nested record of
    /// blank values), for the reader to fill. The one optional field's blank, none, is its default.
    static Record blank() { return blankOf(std::make_index_sequence<kCount>{}); }

    /// An upper bound of the bytes `write` produces for `record`.
    static std::size_t maxSize(const Record& record) {
        return maxSizeOf(record, std::make_index_sequence<kCount>{});
    }

  private:
    static constexpr const auto& kFields = RecordFields<Record>::kFields;
    static constexpr std::size_t kCount = std::tuple_size_v<std::remove_cvref_t<decltype(kFields)>>;

    template <std::size_t I>
    using ValueAt = typename std::remove_cvref_t<decltype(std::get<I>(kFields))>::ValueType;

    template <std::size_t... I>
    static Record blankOf(std::index_sequence<I...>) {
        return Record{blankValue<ValueAt<I>>()...};
    }

    template <typename Value>
    static Value blankValue() {
        if constexpr (requires { RecordFields<Value>::kFields; }) {
            return RecordSerializer<Value>::blank();
        } else {
            return Value{};
        }
    }

    template <std::size_t... I>
    static void writeFields(MsgPackWriter& writer, [[maybe_unused]] const Record& record,
                            std::index_sequence<I...>) {
        (writeField(writer, record, std::get<I>(kFields)), ...);
    }

    template <std::size_t... I>
    static std::size_t maxSizeOf([[maybe_unused]] const Record& record, std::index_sequence<I...>) {
        return (kMaxHeaderSize + ... + fieldMaxSize(record, std::get<I>(kFields)));
    }

    template <typename Value>
    static std::size_t fieldMaxSize(const Record& record, const Field<Record, Value>& field) {
        return kMaxHeaderSize + field.name.size() +
               ValueSerializer<Value>::maxSize(record.*(field.member));
    }

    template <typename Value>
    static void writeField(MsgPackWriter& writer, const Record& record,
                           const Field<Record, Value>& field) {
        writer.writeString(field.name);
        ValueSerializer<Value>::write(writer, record.*(field.member));
    }

    template <std::size_t... I>
    static bool readKnown([[maybe_unused]] MsgPackReader& reader,
                          [[maybe_unused]] std::string_view key, [[maybe_unused]] Record& record,
                          [[maybe_unused]] std::array<bool, kCount>& seen,
                          std::index_sequence<I...>) {
        return ((key == std::get<I>(kFields).name && readField<I>(reader, record, seen)) || ...);
    }

    template <std::size_t I>
    static bool readField(MsgPackReader& reader, Record& record, std::array<bool, kCount>& seen) {
        const auto& field = std::get<I>(kFields);
        using Value = typename std::remove_cvref_t<decltype(field)>::ValueType;
        record.*(field.member) = ValueSerializer<Value>::read(reader);
        seen[I] = true;
        return true;
    }

    template <std::size_t... I>
    static void requirePresent([[maybe_unused]] const std::array<bool, kCount>& seen,
                               [[maybe_unused]] std::string_view what, std::index_sequence<I...>) {
        (requireOne(seen[I], std::get<I>(kFields), what), ...);
    }

    template <typename Value>
    static void requireOne(bool seen, const Field<Record, Value>& field, std::string_view what) {
        if (!seen && field.presence == Presence::REQUIRED) {
            throw DecodingException(DecodingException::Reason::MISSING_FIELD,
                                    "Field \"" + std::string(field.name) + "\" of \"" +
                                        std::string(what) + "\" is missing");
        }
    }
};

}  // namespace mic::protocol::wire
