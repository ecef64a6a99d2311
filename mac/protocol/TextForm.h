#pragma once

#include <concepts>
#include <ostream>
#include <string>
#include <string_view>

namespace mic::protocol {

/// A value with a text form of its own: the records and families (`toString()`).
template <typename T>
concept HasTextForm = requires(const T& value) {
    { value.toString() } -> std::convertible_to<std::string>;
};

namespace detail {

template <typename T>
concept HasFreeName = requires(const T& entry) {
    { name(entry) } -> std::convertible_to<std::string_view>;
};

template <typename T>
concept HasMemberName = requires(const T& entry) {
    { entry.name() } -> std::convertible_to<std::string_view>;
};

}  // namespace detail

/// An entry of an enumeration with a name: `name(entry)` or `entry.name()`.
template <typename T>
concept HasName = !HasTextForm<T> && (detail::HasFreeName<T> || detail::HasMemberName<T>);

/// Writes a value's text form, so that diagnostics and failing tests show the value, not its bytes:
///
///     std::cout << Response::Permission{AuthStatus::DENIED};  // Permission(status=DENIED)
template <HasTextForm T>
std::ostream& operator<<(std::ostream& out, const T& value) {
    return out << value.toString();
}

/// Writes an entry's name, e.g. "DEVICE_NOT_FOUND".
template <HasName T>
std::ostream& operator<<(std::ostream& out, const T& entry) {
    if constexpr (detail::HasMemberName<T>) {
        return out << entry.name();
    } else {
        return out << name(entry);
    }
}

}  // namespace mic::protocol
