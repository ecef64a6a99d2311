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

std::optional<std::string> readUtf8File(const std::string& path, std::size_t maxBytes) {
    // NOTE: opening a directory for reading succeeds on some systems; its first read then fails,
    // which makes it a failure like any other read error.
    const std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
    if (!file) {
        return std::nullopt;
    }
    std::vector<std::uint8_t> content;
    std::uint8_t chunk[8192];
    for (;;) {
        // One byte past the bound is all it takes to know that the file is too long.
        const std::size_t left = maxBytes - content.size();
        const std::size_t wanted = left < sizeof chunk ? left + 1 : sizeof chunk;
        const std::size_t count = std::fread(chunk, 1, wanted, file.get());
        if (count > left) {
            return std::nullopt;
        }
        content.insert(content.end(), chunk, chunk + count);
        if (count < wanted) {
            break;
        }
    }
    if (std::ferror(file.get()) != 0) {
        return std::nullopt;
    }
    return decodeUtf8(content);
}

}  // namespace mic::io
