/*
 * Reports a misuse of the platform as one prefixed line on standard error, then aborts.
 */
#include "Fatal.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace standin::detail {

void fatal(const char* format, ...) {
    std::fputs("standin: ", stderr);
    va_list arguments;
    va_start(arguments, format);
    std::vfprintf(stderr, format, arguments);
    va_end(arguments);
    std::fputc('\n', stderr);
    // Flushed before abort so the message is not lost.
    std::fflush(stderr);
    std::abort();
}

}  // namespace standin::detail
