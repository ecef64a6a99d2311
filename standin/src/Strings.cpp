/*
 * Reports how many simulated CFStrings are still alive in the shared string table.
 */
#include "standin/Strings.h"

#include "Machine.h"
#include "StringTable.h"

namespace standin {

std::size_t Strings::live() {
    return detail::strings().live();
}

}  // namespace standin
