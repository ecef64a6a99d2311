#pragma once

// Core Foundation strings as the stand-in provides them: reference-counted, immutable strings made
// from UTF-8. Only what the helper uses, with the Mac's names, signatures and constant values.
//
//     CFStringRef text = CFStringCreateWithCString(nullptr, "usb-mic", kCFStringEncodingUTF8);
//     ... use it ...
//     CFRelease(text);
//
// Every function may be called on any thread. Using or releasing a string that is no longer alive
// aborts the process with a message on standard error, where the Mac would crash later or not at
// all.

#include <MacTypes.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef long CFIndex;
typedef UInt32 CFStringEncoding;
typedef const void* CFTypeRef;
typedef const struct __CFString* CFStringRef;
typedef const struct __CFAllocator* CFAllocatorRef;
typedef struct __CFRunLoop* CFRunLoopRef;

/// The "no such index or size" value of CFIndex results.
enum : CFIndex { kCFNotFound = -1 };

/// The encodings the stand-in knows. Every other encoding is refused.
enum CFStringBuiltInEncodings : CFStringEncoding {
    kCFStringEncodingUTF8 = 0x08000100,
};

/// The default allocator; the stand-in ignores allocators, as the helper passes this one.
inline constexpr CFAllocatorRef kCFAllocatorDefault = nullptr;

/// Makes a string from the NUL-terminated `cStr` in `encoding`; the caller owns the result (+1) and
/// releases it with CFRelease. NULL when `cStr` is NULL, the encoding is not UTF-8 or the bytes are
/// not well-formed UTF-8 (overlong forms, surrogates and values above U+10FFFF included).
CFStringRef CFStringCreateWithCString(CFAllocatorRef alloc, const char* cStr,
                                      CFStringEncoding encoding);

/// The length of `theString` in UTF-16 code units (a character outside the Basic Multilingual Plane
/// counts 2).
CFIndex CFStringGetLength(CFStringRef theString);

/// The largest number of bytes that `length` UTF-16 units can take in `encoding`, without the NUL:
/// 3 per unit for UTF-8. kCFNotFound for an unknown encoding, a negative length or an overflow.
CFIndex CFStringGetMaximumSizeForEncoding(CFIndex length, CFStringEncoding encoding);

/// Copies `theString` into `buffer` as a NUL-terminated string in `encoding`. False, with `buffer`
/// left untouched, when `bufferSize` cannot hold the bytes and the NUL, the encoding is not UTF-8
/// or the string cannot be expressed in it.
Boolean CFStringGetCString(CFStringRef theString, char* buffer, CFIndex bufferSize,
                           CFStringEncoding encoding);

/// Takes one more reference on `cf` for the caller and returns it.
CFTypeRef CFRetain(CFTypeRef cf);

/// Gives up one reference on `cf`; the last one frees it. Aborts when `cf` is NULL or not alive.
void CFRelease(CFTypeRef cf);

#ifdef __cplusplus
}  // extern "C"
#endif
