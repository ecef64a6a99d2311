/*
 * Tracks every CFString the simulated system makes, keyed by address, so that retain, release and
 * use through `with` abort on a string that is not alive. Releasing the last reference moves the
 * object into a bounded quarantine instead of freeing it, so its address is not reused at once.
 */
#include "StringTable.h"

#include <utility>

#include "Fatal.h"
#include "Utf8.h"

namespace standin::detail {

CFStringRef StringTable::make(std::string utf8, bool convertible) {
    auto string = std::make_unique<__CFString>();
    string->utf16Length = static_cast<CFIndex>(lenientUtf16Length(utf8));
    string->utf8 = std::move(utf8);
    string->convertible = convertible;
    const CFStringRef result = string.get();
    std::lock_guard lock(mutex_);
    live_.emplace(result, std::move(string));
    return result;
}

void StringTable::retain(CFTypeRef string) {
    std::lock_guard lock(mutex_);
    const auto found = live_.find(string);
    if (found == live_.end()) {
        fatal("CFRetain(%p): not a live CFString (released already, or never made)", string);
    }
    ++found->second->references;
}

void StringTable::release(CFTypeRef string) {
    std::lock_guard lock(mutex_);
    const auto found = live_.find(string);
    if (found == live_.end()) {
        fatal("CFRelease(%p): not a live CFString (released already, or never made)", string);
    }
    // The string leaves the live map here, so a second release finds nothing and aborts; a 4097th
    // quarantined object frees the oldest.
    if (--found->second->references > 0) {
        return;
    }
    quarantine_.push_back(std::move(found->second));
    live_.erase(found);
    if (quarantine_.size() > kQuarantine) {
        quarantine_.pop_front();
    }
}

std::size_t StringTable::live() const {
    std::lock_guard lock(mutex_);
    return live_.size();
}

// Takes no lock itself: callers must hold mutex_, as `with` does.
const __CFString& StringTable::checked(CFTypeRef string, const char* caller) const {
    const auto found = live_.find(string);
    if (found == live_.end()) {
        fatal("%s(%p): not a live CFString (released already, or never made)", caller, string);
    }
    return *found->second;
}

}  // namespace standin::detail
