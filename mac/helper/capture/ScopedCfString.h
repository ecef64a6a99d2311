#pragma once

#include <CoreFoundation/CoreFoundation.h>

namespace mic::helper::detail {

/// Owns one reference on a system string and releases it exactly once, when the scope ends, on
/// every path. Holds null when the system gave no string; null is never released.
///
///     ScopedCfString uid(CFStringCreateWithCString(nullptr, text, kCFStringEncodingUTF8));
///     if (!uid) { ... }
///
/// Neither copied nor moved, so the one release cannot be duplicated. Used on one thread.
class ScopedCfString {
  public:
    /// Takes over the one reference the caller holds on `string` (which may be null).
    explicit ScopedCfString(CFStringRef string) noexcept : string_(string) {}
    ~ScopedCfString() {
        if (string_ != nullptr) {
            CFRelease(string_);
        }
    }
    ScopedCfString(const ScopedCfString&) = delete;
    ScopedCfString& operator=(const ScopedCfString&) = delete;

    /// The string, still owned by this object; null when there is none.
    CFStringRef get() const noexcept { return string_; }
    explicit operator bool() const noexcept { return string_ != nullptr; }

  private:
    CFStringRef string_;
};

}  // namespace mic::helper::detail
