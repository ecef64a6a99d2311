// The Core Foundation string functions over the string table.

#include <CoreFoundation/CoreFoundation.h>

#include <cstring>
#include <limits>
#include <string>

#include "FaultTable.h"
#include "Machine.h"
#include "StringTable.h"
#include "Utf8.h"

using standin::detail::faults;
using standin::detail::strings;

// An injected fault for this function returns NULL before the arguments are even checked.
// Otherwise only UTF-8 text for which utf16Length yields a length becomes a string, and that
// string is marked convertible.
CFStringRef CFStringCreateWithCString(CFAllocatorRef, const char* cStr, CFStringEncoding encoding) {
    if (faults().take("CFStringCreateWithCString") != noErr) {
        return nullptr;
    }
    if (cStr == nullptr || encoding != kCFStringEncodingUTF8) {
        return nullptr;
    }
    std::string text(cStr);
    if (!standin::detail::utf16Length(text)) {
        return nullptr;
    }
    return strings().make(std::move(text), true);
}

// The length is the UTF-16 count stored when the string was made, not its UTF-8 byte count.
CFIndex CFStringGetLength(CFStringRef theString) {
    return strings().with(theString, "CFStringGetLength",
                          [](const __CFString& string) { return string.utf16Length; });
}

// Each UTF-16 unit needs at most three UTF-8 bytes, so length 4 gives 12. The bound of max / 3
// keeps the product from overflowing, and a negative length also gives kCFNotFound.
CFIndex CFStringGetMaximumSizeForEncoding(CFIndex length, CFStringEncoding encoding) {
    if (encoding != kCFStringEncodingUTF8 || length < 0 ||
        length > std::numeric_limits<CFIndex>::max() / 3) {
        return kCFNotFound;
    }
    return length * 3;
}

// Copies only when the whole UTF-8 text and its terminator fit: 5 bytes of text need a bufferSize
// of at least 6. A string made unconvertible always returns false, and a refused call writes
// nothing.
Boolean CFStringGetCString(CFStringRef theString, char* buffer, CFIndex bufferSize,
                           CFStringEncoding encoding) {
    return strings().with(theString, "CFStringGetCString", [&](const __CFString& string) {
        if (encoding != kCFStringEncodingUTF8 || !string.convertible || buffer == nullptr ||
            bufferSize < 0 || static_cast<std::size_t>(bufferSize) < string.utf8.size() + 1) {
            return Boolean{false};
        }
        std::memcpy(buffer, string.utf8.data(), string.utf8.size());
        buffer[string.utf8.size()] = '\0';
        return Boolean{true};
    });
}

// Counting is left to the string table; the argument comes back unchanged.
CFTypeRef CFRetain(CFTypeRef cf) {
    strings().retain(cf);
    return cf;
}

void CFRelease(CFTypeRef cf) {
    strings().release(cf);
}
