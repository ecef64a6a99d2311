#pragma once

#include <CoreFoundation/CoreFoundation.h>

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

/// The object behind a CFStringRef. Immutable once made, but for its reference count, which the
/// table guards.
struct __CFString {
    std::string utf8;
    CFIndex utf16Length = 0;
    /// False for a string that CFStringGetCString refuses.
    bool convertible = true;
    long references = 1;
};

namespace standin::detail {

/// Every string alive, so that a release or use of a dead one is caught instead of corrupting
/// memory. Freed strings wait in a quarantine before their memory goes back, so that their
/// addresses are not handed out again at once and a second release of one is still recognised.
class StringTable {
  public:
    /// A new string with one reference, owned by the caller. `convertible` false makes a string
    /// that CFStringGetCString refuses (as for text that is not well-formed UTF-8).
    CFStringRef make(std::string utf8, bool convertible);

    /// Runs `use` with the live string `string` under the table's lock and returns its result;
    /// aborts, naming `caller`, when `string` is not alive.
    template <typename Use>
    auto with(CFTypeRef string, const char* caller, Use use) const {
        std::lock_guard lock(mutex_);
        return use(checked(string, caller));
    }

    /// Adds one reference; aborts when `string` is not alive.
    void retain(CFTypeRef string);

    /// Drops one reference, freeing the string with the last; aborts when `string` is not alive.
    void release(CFTypeRef string);

    /// The number of strings alive.
    std::size_t live() const;

  private:
    const __CFString& checked(CFTypeRef string, const char* caller) const;

    static constexpr std::size_t kQuarantine = 4096;

    mutable std::mutex mutex_;
    std::unordered_map<const void*, std::unique_ptr<__CFString>> live_;
    std::deque<std::unique_ptr<__CFString>> quarantine_;
};

}  // namespace standin::detail
