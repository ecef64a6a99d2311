#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>

#include "mac/io/Utf8.h"
#include "mac/protocol/message/wire/DecodingException.h"
#include "mac/protocol/message/wire/MsgPackReader.h"
#include "mac/protocol/message/wire/MsgPackWriter.h"
#include "mac/protocol/message/wire/RecordSerializer.h"
#include "mac/protocol/message/wire/ValueSerializer.h"

namespace mic::protocol::wire {

/// One row of a family's member table: the member type and its wire name in that family.
template <typename Member>
struct MemberName {
    using Type = Member;
    std::string_view wireName;
};

/// The family serializer: a message is its member's wire name as a string, then the member's map.
/// `Table` provides `kName` (the family's name, for error texts only) and `kMembers`, a tuple of
/// `MemberName`s that must name every alternative of `Family::Member` exactly once; a member
/// missing from the table, or listed twice, fails to compile. Members are told apart by type and
/// by wire name, never by their position in the variant. Stateless; any thread.
template <typename Family, typename Table>
class FamilySerializer {
  public:
    static void write(MsgPackWriter& writer, const Family& message) {
        std::visit(
            [&writer](const auto& member) {
                using Member = std::remove_cvref_t<decltype(member)>;
                writer.writeString(wireName<Member>());
                RecordSerializer<Member>::write(writer, member);
            },
            message.member());
    }

    /// An upper bound of the bytes `write` produces for `message`.
    static std::size_t maxSize(const Family& message) {
        return std::visit(
            [](const auto& member) {
                using Member = std::remove_cvref_t<decltype(member)>;
                return kMaxHeaderSize + wireName<Member>().size() +
                       RecordSerializer<Member>::maxSize(member);
            },
            message.member());
    }

    /// Reads the wire name and then the member it names; what follows the member is left unread.
    /// Throws DecodingException.
    static Family read(MsgPackReader& reader) {
        if (!reader.nextIsString()) {
            throw DecodingException(
                reader.atEnd() ? DecodingException::Reason::TRUNCATED
                               : DecodingException::Reason::WRONG_FORM,
                "A " + std::string(Table::kName) + " payload must start with a wire name");
        }
        return readNamed(reader, reader.readStringView());
    }

  private:
    using Members = std::remove_cvref_t<decltype(Table::kMembers)>;
    static_assert(std::tuple_size_v<Members> == std::variant_size_v<typename Family::Member>,
                  "the member table must list every member of the family once");

    static constexpr bool wireNamesAreDistinct() {
        return std::apply(
            [](const auto&... row) {
                const std::array<std::string_view, sizeof...(row)> names{row.wireName...};
                for (std::size_t i = 0; i < names.size(); ++i) {
                    for (std::size_t j = i + 1; j < names.size(); ++j) {
                        if (names[i] == names[j]) {
                            return false;
                        }
                    }
                }
                return true;
            },
            Table::kMembers);
    }
    static_assert(wireNamesAreDistinct(), "two members of a family share a wire name");

    template <typename Member>
    static constexpr std::string_view wireName() {
        return std::get<MemberName<Member>>(Table::kMembers).wireName;
    }

    // Walks the member table in order, comparing the wire name read with each row's; the rows are
    // compile-time constants, so each comparison is against a name of known length.
    template <std::size_t I = 0>
    static Family readNamed(MsgPackReader& reader, std::string_view name) {
        if constexpr (I < std::tuple_size_v<Members>) {
            const auto& row = std::get<I>(Table::kMembers);
            if (name == row.wireName) {
                using Member = typename std::remove_cvref_t<decltype(row)>::Type;
                return Family(RecordSerializer<Member>::read(reader, row.wireName));
            }
            return readNamed<I + 1>(reader, name);
        } else {
            throw DecodingException(
                DecodingException::Reason::UNKNOWN_NAME,
                "\"" +
                    io::decodeUtf8(std::span(reinterpret_cast<const std::uint8_t*>(name.data()),
                                             name.size())) +
                    "\" names no member of " + std::string(Table::kName));
        }
    }
};

}  // namespace mic::protocol::wire
