#pragma once

namespace mic {

/// One visitor made of several lambdas, one per member of a closed family, for `std::visit`:
///
///     std::visit(Overloaded{
///                    [](const Request::Ping&) { ... },
///                    [](const Request::Close&) { ... },
///                },
///                request);
///
/// Written without a catch-all, a visit fails to compile when the family gains a member that no
/// lambda takes. A plain aggregate of the lambdas: owns them, any thread.
template <typename... Handlers>
struct Overloaded : Handlers... {
    using Handlers::operator()...;
};
template <typename... Handlers>
Overloaded(Handlers...) -> Overloaded<Handlers...>;

}  // namespace mic
