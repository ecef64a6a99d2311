/*
 * Makes a private folder under the system's temporary directory with mkdtemp, and removes it with
 * all its contents on destruction, ignoring any failure.
 */
#include "peer/TemporaryFolder.h"

#include <stdlib.h>
#include <unistd.h>  // mkdtemp on a Mac

#include <cerrno>
#include <system_error>

namespace mic::peer {

TemporaryFolder::TemporaryFolder(const std::string& prefix) {
    const std::filesystem::path parent = std::filesystem::temp_directory_path();
    std::string pattern = (parent / (prefix + "-XXXXXX")).string();
    // mkdtemp replaces the trailing XXXXXX of the buffer in place, so afterwards `pattern` holds
    // the created folder's path.
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::system_error(errno, std::generic_category(),
                                "making a private folder in " + parent.string());
    }
    path_ = pattern;
}

TemporaryFolder::~TemporaryFolder() {
    // The error_code overload of remove_all reports failures here instead of throwing them out of
    // the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

}  // namespace mic::peer
