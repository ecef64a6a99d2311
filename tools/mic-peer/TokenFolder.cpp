#include "tools/mic-peer/TokenFolder.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <system_error>

#include "mac/io/DescriptorIo.h"
#include "mac/io/UniqueFd.h"

namespace mic::tools {

namespace detail {

[[noreturn]] void fail(const std::string& what) {
    throw std::system_error(errno, std::generic_category(), what);
}

/// Throws for a nonzero `error` of the descriptor I/O.
void check(int error, const char* what) {
    if (error != 0) {
        throw std::system_error(error, std::generic_category(), what);
    }
}

}  // namespace detail

std::string TokenFolder::randomToken() {
    const io::UniqueFd random(::open("/dev/urandom", O_RDONLY | O_CLOEXEC));
    if (!random) {
        detail::fail("opening /dev/urandom");
    }
    std::array<std::uint8_t, 32> bytes{};
    detail::check(io::readExactly(random.get(), bytes), "reading /dev/urandom");
    constexpr char kDigits[] = "0123456789abcdef";
    std::string token;
    for (const std::uint8_t byte : bytes) {
        token += kDigits[byte >> 4];
        token += kDigits[byte & 0x0F];
    }
    return token;
}

TokenFolder::TokenFolder() : folder_("mic-peer"), token_(randomToken()) {
    // The folder's mode 0700 keeps everyone else from even looking for the file in it. O_EXCL:
    // the file is new, made by us with the mode asked for (a umask can only narrow it, and fchmod
    // makes sure of it); O_NOFOLLOW: never a link planted in its place. Should this fail, the
    // folder goes with the half-made object.
    const io::UniqueFd output(::open(
        file().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR));
    if (!output || ::fchmod(output.get(), S_IRUSR | S_IWUSR) != 0) {
        detail::fail("making the token file");
    }
    detail::check(io::writeAll(output.get(), token_ + "\n"), "writing the token file");
}

}  // namespace mic::tools
