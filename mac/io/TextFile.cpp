#include "mac/io/TextFile.h"

#include <cstdio>
#include <memory>
#include <vector>

#include "mac/io/Utf8.h"

namespace mic::io {

namespace {

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

}  // namespace

std::optional<std::string> readUtf8File(const std::string& path) {
    // NOTE: opening a directory for reading succeeds on some systems; its first read then fails,
    // which makes it a failure like any other read error.
    const std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
    if (!file) {
        return std::nullopt;
    }
    std::vector<std::uint8_t> content;
    std::uint8_t chunk[8192];
    for (;;) {
        const std::size_t count = std::fread(chunk, 1, sizeof chunk, file.get());
        content.insert(content.end(), chunk, chunk + count);
        if (count < sizeof chunk) {
            break;
        }
    }
    if (std::ferror(file.get()) != 0) {
        return std::nullopt;
    }
    return decodeUtf8(content);
}

}  // namespace mic::io
