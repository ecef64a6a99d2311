#pragma once

// The fixed-width integer and floating-point names that the Mac frameworks use in their signatures.
// The stand-in's own; sizes match the Mac's on a 64-bit machine.

#include <cstdint>

typedef std::uint8_t UInt8;
typedef std::int8_t SInt8;
typedef std::uint16_t UInt16;
typedef std::int16_t SInt16;
typedef std::uint32_t UInt32;
typedef std::int32_t SInt32;
typedef std::uint64_t UInt64;
typedef std::int64_t SInt64;
typedef float Float32;
typedef double Float64;

/// A C truth value: 0 is false, anything else true.
typedef unsigned char Boolean;

/// The result of a platform call: 0 (`noErr`) is success, any other value a failure.
typedef std::int32_t OSStatus;

/// A four-character code, read as a big-endian 32-bit value ('dev#' is 0x64657623).
typedef UInt32 FourCharCode;
typedef FourCharCode OSType;

enum : OSStatus { noErr = 0 };
