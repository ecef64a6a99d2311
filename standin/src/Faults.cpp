/*
 * Gives callers the process's fault table: fail adds a rule with no object or selector filter, and
 * the table validates every rule before storing it.
 */
#include "standin/Faults.h"

#include <string>

#include "FaultTable.h"
#include "Machine.h"

namespace standin {

void Faults::fail(std::string_view function, OSStatus status, std::optional<std::uint32_t> count) {
    add(Fault{std::string(function), status, count, std::nullopt, std::nullopt});
}

void Faults::add(const Fault& fault) {
    detail::faults().add(fault);
}

void Faults::clear() {
    detail::faults().clear();
}

bool Faults::canFail(std::string_view function) {
    return detail::FaultTable::canFail(function);
}

}  // namespace standin
