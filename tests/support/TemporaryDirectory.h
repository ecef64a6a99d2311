#pragma once

// A directory of its own for the files of one test (token files, scenario files), removed with
// everything in it when the test is done: the peer's TemporaryFolder with a way to fill it.
//
//     mic::test::TemporaryDirectory directory;
//     std::string token = directory.write("token", "  abc\n");
//
// Header-only; any test that links the test peer may use it.

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "peer/TemporaryFolder.h"

namespace mic::test {

class TemporaryDirectory : public peer::TemporaryFolder {
  public:
    TemporaryDirectory() : TemporaryFolder("mic-test") {}

    /// Writes `content` as the whole file `name` in the directory and returns the file's path.
    std::string write(const std::string& name, const std::string& content) const {
        const std::string file = *this / name;
        std::ofstream(file, std::ios::binary | std::ios::trunc) << content;
        return file;
    }
    std::string write(const std::string& name, const std::vector<std::uint8_t>& content) const {
        return write(name, std::string(content.begin(), content.end()));
    }

    /// The path of `name` in the directory, whether it exists or not.
    std::string operator/(const std::string& name) const { return (path() / name).string(); }

    /// The names of what the directory, or its folder `folder`, holds, sorted.
    std::vector<std::string> names(const std::string& folder = "") const {
        std::vector<std::string> found;
        for (const auto& entry : std::filesystem::directory_iterator(path() / folder)) {
            found.push_back(entry.path().filename().string());
        }
        std::sort(found.begin(), found.end());
        return found;
    }
};

/// The whole content of the file at `path`, anywhere; empty when it cannot be read.
inline std::string fileContent(const std::string& path) {
    std::ostringstream text;
    text << std::ifstream(path, std::ios::binary).rdbuf();
    return text.str();
}

}  // namespace mic::test
