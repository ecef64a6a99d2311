#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace mic {

/// The one table an enumeration's entries are described by: one row per entry, in declaration
/// order, each naming its entry and holding whatever else the entry carries (a wire code, a failure
/// code, a message). Names, the lookup by name and every per-entry value come from the table, so an
/// entry is described in one place.
///
///     enum class Colour : std::uint8_t { RED, GREEN };
///     struct ColourRow {
///         Colour entry;
///         std::string_view name;
///         int wavelength;
///     };
///     inline constexpr EnumTable kColours{std::array<ColourRow, 2>{{
///         {Colour::RED, "RED", 700},
///         {Colour::GREEN, "GREEN", 530},
///     }}};
///     static_assert(kColours.covers(Colour::GREEN));
///
///     kColours[Colour::GREEN].wavelength;  // 530
///     kColours.named("RED");               // Colour::RED
///
/// Built at compile time only: rows out of declaration order or two rows with one name fail to
/// compile, and `covers(last entry)` in a static_assert holds the table to every entry. Constant,
/// shared by every thread.
template <typename Row, std::size_t N>
class EnumTable {
  public:
    using Entry = decltype(Row::entry);

    consteval explicit EnumTable(const std::array<Row, N>& rows) : rows_(rows) {
        for (std::size_t i = 0; i < N; ++i) {
            if (static_cast<std::size_t>(rows_[i].entry) != i) {
                throw "the rows must follow the entries' declaration order, one row each";
            }
            for (std::size_t j = i + 1; j < N; ++j) {
                if (rows_[i].name == rows_[j].name) {
                    throw "two entries share a name";
                }
            }
        }
    }

    /// True when `last`, the last entry declared, has the table's last row: with the rows in
    /// declaration order, every entry then has its row.
    constexpr bool covers(Entry last) const { return static_cast<std::size_t>(last) + 1 == N; }

    /// The row of `entry`.
    constexpr const Row& operator[](Entry entry) const {
        return rows_[static_cast<std::size_t>(entry)];
    }

    /// The entry's name, e.g. "DEVICE_NOT_FOUND".
    constexpr std::string_view name(Entry entry) const { return (*this)[entry].name; }

    /// The entry whose name is exactly `text` (case counts), or none.
    constexpr std::optional<Entry> named(std::string_view text) const {
        for (const Row& row : rows_) {
            if (row.name == text) {
                return row.entry;
            }
        }
        return std::nullopt;
    }

    constexpr auto begin() const { return rows_.begin(); }
    constexpr auto end() const { return rows_.end(); }
    constexpr std::size_t size() const { return N; }

  private:
    std::array<Row, N> rows_;
};

/// The row of an enumeration whose entries carry nothing but their names.
template <typename Entry>
struct EntryName {
    Entry entry;
    std::string_view name;
};

}  // namespace mic
