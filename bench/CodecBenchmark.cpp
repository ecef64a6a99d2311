// The codec against two MessagePack libraries on the same messages and the same bytes: encoding
// Response::Opened, a Devices of three devices and Event::Hello, and decoding Request::Open and
// Request::Permission. Every variant produces the same payload (a frame around a byte vector) or
// the same request value, which is checked before anything is timed.
//
// The baselines are given every advantage the codec does not have: msgpuck sizes the payload
// exactly with its mp_sizeof_* functions, msgpack-c is handed that exact size in advance, and both
// handle only the forms these messages use. msgpuck's decode functions
// do no bounds checks, so its decoding rows validate the payload with mp_check first, as any use
// on bytes from a socket must; the "msgpuck-unchecked" rows show what that costs.

#include <benchmark/benchmark.h>
#include <msgpuck.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <msgpack.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "mac/protocol/message/wire/Codec.h"

namespace {

using mic::protocol::AuthStatus;
using mic::protocol::Bytes;
using mic::protocol::CaptureFormat;
using mic::protocol::Codec;
using mic::protocol::DeviceInfo;
using mic::protocol::Devices;
using mic::protocol::Event;
using mic::protocol::Frame;
using mic::protocol::Request;
using mic::protocol::Response;

// The messages.
const Response kOpened = Response::Opened{CaptureFormat{48000, 1}, 960};
// The default id equals the first device's id, so every Devices encoder takes its string branch
// for defaultId rather than nil.
const Devices kDevices{{{"BuiltInMicrophoneDevice", "MacBook Pro Microphone"},
                        {"AppleUSBAudioEngine:Generic:USB Audio:2110000:1", "USB Audio Device"},
                        {"BlackHole2ch_UID", "BlackHole 2ch"}},
                       "BuiltInMicrophoneDevice"};
// The same devices as an Event, the form Codec::toFrame takes; the two baselines encode kDevices
// directly.
const Event kDevicesEvent = kDevices;
// Every integer here is non-negative, so puckInt and puckIntSize take their unsigned branch for
// each one.
const Event kHello = Event::Hello{"0123456789abcdefghij", 731, 1};
// A device id is present, so the decoders' deviceId branch reads a string rather than nil.
const Request kOpen = Request::Open{CaptureFormat{48000, 1}, "abcde"};
const Request kPermission = Request::Permission{true};

// Being [[noreturn]], it lets the integer readers and the decoders end on a call to bad without a
// return after it.
[[noreturn]] void bad(const char* what) {
    throw std::runtime_error(what);
}

// ---- msgpack-c (C++) -------------------------------------------------------------------------

// Lets msgpack-c's packer append straight to the payload vector, as the codec does.
struct VectorStream {
    // Refers to the caller's vector: msgpackcEncode creates the stream, the packer and the vector
    // in one scope, so the stream never outlives the vector.
    Bytes& out;
    // The packer hands over each encoded piece here, and it is appended to the end of the payload.
    void write(const char* data, std::size_t size) {
        out.insert(out.end(), reinterpret_cast<const std::uint8_t*>(data),
                   reinterpret_cast<const std::uint8_t*>(data) + size);
    }
};

// The string header, whose form depends on the length, and the body are packed by two separate
// calls, in that order.
void packString(msgpack::packer<VectorStream>& packer, std::string_view text) {
    packer.pack_str(static_cast<std::uint32_t>(text.size()));
    packer.pack_str_body(text.data(), static_cast<std::uint32_t>(text.size()));
}

// The keys go out in the order sampleRate, then channels, the same order puckFormat writes, so
// that the payloads compare equal byte for byte.
void packFormat(msgpack::packer<VectorStream>& packer, const CaptureFormat& format) {
    packer.pack_map(2);
    packString(packer, "sampleRate");
    packer.pack_int32(format.sampleRate);
    packString(packer, "channels");
    packer.pack_int32(format.channels);
}

// msgpack-c appends to a vector reserved to the payload's size up front, as the codec does.
template <typename Pack>
Bytes msgpackcEncode(std::size_t size, Pack pack) {
    Bytes out;
    // The size is the codec's own payload size, so the vector holds every byte without growing
    // while the packer appends.
    out.reserve(size);
    VectorStream stream{out};
    msgpack::packer<VectorStream> packer(stream);
    pack(packer);
    return out;
}

// The payload is two objects back to back, the wire name and then the body map; both decoders read
// them in that order.
Bytes msgpackcOpened(const Response::Opened& opened, std::size_t size) {
    return msgpackcEncode(size, [&opened](msgpack::packer<VectorStream>& packer) {
        packString(packer, "opened");
        packer.pack_map(2);
        packString(packer, "format");
        packFormat(packer, opened.format);
        packString(packer, "frameSamples");
        packer.pack_int32(opened.frameSamples);
    });
}

Bytes msgpackcDevices(const Devices& devices, std::size_t size) {
    return msgpackcEncode(size, [&devices](msgpack::packer<VectorStream>& packer) {
        packString(packer, "devices");
        packer.pack_map(2);
        packString(packer, "devices");
        packer.pack_array(static_cast<std::uint32_t>(devices.devices.size()));
        for (const DeviceInfo& device : devices.devices) {
            packer.pack_map(2);
            packString(packer, "id");
            packString(packer, device.id);
            packString(packer, "name");
            packString(packer, device.name);
        }
        packString(packer, "defaultId");
        // A missing default is written as nil, so the entry count stays at 2 either way.
        if (devices.defaultId) {
            packString(packer, *devices.defaultId);
        } else {
            packer.pack_nil();
        }
    });
}

Bytes msgpackcHello(const Event::Hello& hello, std::size_t size) {
    return msgpackcEncode(size, [&hello](msgpack::packer<VectorStream>& packer) {
        packString(packer, "hello");
        packer.pack_map(3);
        packString(packer, "token");
        packString(packer, hello.token);
        packString(packer, "pid");
        packer.pack_int32(hello.pid);
        packString(packer, "version");
        packer.pack_int32(hello.version);
    });
}

// A key that is not a string simply fails to match, so the loops skip that entry rather than
// failing.
bool isKey(const msgpack::object& object, std::string_view key) {
    return object.type == msgpack::type::STR &&
           std::string_view(object.via.str.ptr, object.via.str.size) == key;
}

// msgpack-c sorts integers by sign into two kinds, so both are read; the cast narrows the 64-bit
// value to int32.
std::int32_t msgpackcInt(const msgpack::object& object) {
    if (object.type == msgpack::type::POSITIVE_INTEGER) {
        return static_cast<std::int32_t>(object.via.u64);
    }
    if (object.type == msgpack::type::NEGATIVE_INTEGER) {
        return static_cast<std::int32_t>(object.via.i64);
    }
    bad("not an integer");
}

// Two unpack calls advance `offset` through the wire name and then the body. The zone owns both
// objects until return; the device id is copied into a std::string before then.
[[gnu::noinline]] Request msgpackcDecode(const Bytes& payload) {
    msgpack::zone zone;
    std::size_t offset = 0;
    const auto* data = reinterpret_cast<const char*>(payload.data());
    const msgpack::object name = msgpack::unpack(zone, data, payload.size(), offset);
    const msgpack::object body = msgpack::unpack(zone, data, payload.size(), offset);
    if (body.type != msgpack::type::MAP) {
        bad("not a map");
    }
    // Unknown keys are ignored, and for a repeated key the last value wins.
    if (isKey(name, "permission")) {
        std::optional<bool> prompt;
        for (std::uint32_t i = 0; i < body.via.map.size; ++i) {
            const msgpack::object_kv& entry = body.via.map.ptr[i];
            if (isKey(entry.key, "prompt")) {
                if (entry.val.type != msgpack::type::BOOLEAN) {
                    bad("prompt");
                }
                prompt = entry.val.via.boolean;
            }
        }
        if (!prompt) {
            bad("prompt missing");
        }
        return Request::Permission{*prompt};
    }
    if (isKey(name, "open")) {
        std::optional<CaptureFormat> format;
        std::optional<std::string> deviceId;
        for (std::uint32_t i = 0; i < body.via.map.size; ++i) {
            const msgpack::object_kv& entry = body.via.map.ptr[i];
            if (isKey(entry.key, "format")) {
                if (entry.val.type != msgpack::type::MAP) {
                    bad("format");
                }
                std::optional<std::int32_t> rate;
                std::optional<std::int32_t> channels;
                for (std::uint32_t j = 0; j < entry.val.via.map.size; ++j) {
                    const msgpack::object_kv& field = entry.val.via.map.ptr[j];
                    if (isKey(field.key, "sampleRate")) {
                        rate = msgpackcInt(field.val);
                    } else if (isKey(field.key, "channels")) {
                        channels = msgpackcInt(field.val);
                    }
                }
                if (!rate || !channels) {
                    bad("format field missing");
                }
                format = CaptureFormat{*rate, *channels};
            } else if (isKey(entry.key, "deviceId")) {
                // Nil and an absent deviceId both leave the optional empty.
                if (entry.val.type == msgpack::type::NIL) {
                    deviceId.reset();
                } else if (entry.val.type == msgpack::type::STR) {
                    deviceId.emplace(entry.val.via.str.ptr, entry.val.via.str.size);
                } else {
                    bad("deviceId");
                }
            }
        }
        if (!format) {
            bad("format missing");
        }
        return Request::Open{*format, std::move(deviceId)};
    }
    bad("unknown request");
}

// ---- msgpuck ---------------------------------------------------------------------------------

char* puckString(char* out, std::string_view text) {
    // Returns the position just past the bytes written, so the encoders chain one call into the
    // next.
    return mp_encode_str(out, text.data(), static_cast<std::uint32_t>(text.size()));
}

// Mirrors puckIntSize branch for branch: negative values go to mp_encode_int and the others to
// mp_encode_uint, so the size computed matches the bytes written.
char* puckInt(char* out, std::int32_t value) {
    return value < 0 ? mp_encode_int(out, value)
                     : mp_encode_uint(out, static_cast<std::uint64_t>(value));
}

char* puckFormat(char* out, const CaptureFormat& format) {
    out = mp_encode_map(out, 2);
    out = puckString(out, "sampleRate");
    out = puckInt(out, format.sampleRate);
    out = puckString(out, "channels");
    return puckInt(out, format.channels);
}

// The size helpers must add the same pieces the encoders write, since puckEncode allocates exactly
// their sum.
std::size_t puckStringSize(std::string_view text) {
    return mp_sizeof_str(static_cast<std::uint32_t>(text.size()));
}

std::size_t puckIntSize(std::int32_t value) {
    return value < 0 ? mp_sizeof_int(value) : mp_sizeof_uint(static_cast<std::uint64_t>(value));
}

// For {48000, 1}: map header 1, "sampleRate" 1+10, 48000 as a 16-bit uint 3, "channels" 1+8, and 1
// as a fixint 1, which gives 25 bytes.
std::size_t puckFormatSize(const CaptureFormat& format) {
    return mp_sizeof_map(2) + puckStringSize("sampleRate") + puckIntSize(format.sampleRate) +
           puckStringSize("channels") + puckIntSize(format.channels);
}

// msgpuck writes into raw memory: the vector is sized first (with msgpuck's mp_sizeof_*), then
// filled.
template <typename Fill>
Bytes puckEncode(std::size_t size, Fill fill) {
    // The vector starts at the computed size; the fill returns its end, and the resize trims to
    // what was written, which equals the size when the two agree.
    Bytes out(size);
    char* begin = reinterpret_cast<char*>(out.data());
    char* end = fill(begin);
    out.resize(static_cast<std::size_t>(end - begin));
    return out;
}

Bytes puckOpened(const Response::Opened& opened) {
    // The same pieces, in the same order, that the lambda below writes.
    const std::size_t size = puckStringSize("opened") + mp_sizeof_map(2) +
                             puckStringSize("format") + puckFormatSize(opened.format) +
                             puckStringSize("frameSamples") + puckIntSize(opened.frameSamples);
    return puckEncode(size, [&opened](char* out) {
        out = puckString(out, "opened");
        out = mp_encode_map(out, 2);
        out = puckString(out, "format");
        out = puckFormat(out, opened.format);
        out = puckString(out, "frameSamples");
        return puckInt(out, opened.frameSamples);
    });
}

Bytes puckDevices(const Devices& devices) {
    // Starts with the parts that do not depend on the number of devices; the loop below adds each
    // device's map.
    std::size_t size = puckStringSize("devices") + mp_sizeof_map(2) + puckStringSize("devices") +
                       mp_sizeof_array(static_cast<std::uint32_t>(devices.devices.size())) +
                       puckStringSize("defaultId") +
                       (devices.defaultId ? puckStringSize(*devices.defaultId) : mp_sizeof_nil());
    for (const DeviceInfo& device : devices.devices) {
        size += mp_sizeof_map(2) + puckStringSize("id") + puckStringSize(device.id) +
                puckStringSize("name") + puckStringSize(device.name);
    }
    return puckEncode(size, [&devices](char* out) {
        out = puckString(out, "devices");
        out = mp_encode_map(out, 2);
        out = puckString(out, "devices");
        out = mp_encode_array(out, static_cast<std::uint32_t>(devices.devices.size()));
        for (const DeviceInfo& device : devices.devices) {
            out = mp_encode_map(out, 2);
            out = puckString(out, "id");
            out = puckString(out, device.id);
            out = puckString(out, "name");
            out = puckString(out, device.name);
        }
        out = puckString(out, "defaultId");
        // As with msgpack-c, nil stands in for a missing default.
        return devices.defaultId ? puckString(out, *devices.defaultId) : mp_encode_nil(out);
    });
}

Bytes puckHello(const Event::Hello& hello) {
    const std::size_t size = puckStringSize("hello") + mp_sizeof_map(3) + puckStringSize("token") +
                             puckStringSize(hello.token) + puckStringSize("pid") +
                             puckIntSize(hello.pid) + puckStringSize("version") +
                             puckIntSize(hello.version);
    return puckEncode(size, [&hello](char* out) {
        out = puckString(out, "hello");
        out = mp_encode_map(out, 3);
        out = puckString(out, "token");
        out = puckString(out, hello.token);
        out = puckString(out, "pid");
        out = puckInt(out, hello.pid);
        out = puckString(out, "version");
        return puckInt(out, hello.version);
    });
}

// Reads a string without checking its type, so each caller checks for MP_STR first. The view
// points into the payload and stays valid only while the payload does.
std::string_view puckKey(const char** cursor) {
    std::uint32_t length = 0;
    const char* text = mp_decode_str(cursor, &length);
    return {text, length};
}

std::int32_t puckReadInt(const char** cursor) {
    // Dispatches on the type byte under the cursor; any type other than the two integer kinds
    // throws.
    switch (mp_typeof(**cursor)) {
        case MP_UINT:
            return static_cast<std::int32_t>(mp_decode_uint(cursor));
        case MP_INT:
            return static_cast<std::int32_t>(mp_decode_int(cursor));
        default:
            bad("not an integer");
    }
}

// Not inlined, like the codec's own decodeRequest, so that every variant is one call per decode.
template <bool kChecked>
[[gnu::noinline]] Request puckDecode(const Bytes& payload) {
    // `end` is used only by the bounds check; the decoding steps below read through `cursor`
    // alone.
    const char* cursor = reinterpret_cast<const char*>(payload.data());
    const char* end = cursor + payload.size();
    if constexpr (kChecked) {
        const char* check = cursor;
        // Checks both objects, the name and the body, with `check` advancing past each; the
        // unchecked variant skips this and reads the bytes as they are.
        if (mp_check(&check, end) != 0 || mp_check(&check, end) != 0) {
            bad("malformed");
        }
    }
    if (mp_typeof(*cursor) != MP_STR) {
        bad("no wire name");
    }
    const std::string_view name = puckKey(&cursor);
    if (mp_typeof(*cursor) != MP_MAP) {
        bad("not a map");
    }
    const std::uint32_t entries = mp_decode_map(&cursor);
    if (name == "permission") {
        std::optional<bool> prompt;
        // Stops at the first non-string key and leaves the rest unread, since nothing is decoded
        // after the body.
        for (std::uint32_t i = 0; i < entries && mp_typeof(*cursor) == MP_STR; ++i) {
            if (puckKey(&cursor) == "prompt") {
                if (mp_typeof(*cursor) != MP_BOOL) {
                    bad("prompt");
                }
                prompt = mp_decode_bool(&cursor);
            } else {
                // Skips the value of a key this decoder does not use.
                mp_next(&cursor);
            }
        }
        if (!prompt) {
            bad("prompt missing");
        }
        return Request::Permission{*prompt};
    }
    if (name == "open") {
        std::optional<CaptureFormat> format;
        std::optional<std::string> deviceId;
        for (std::uint32_t i = 0; i < entries && mp_typeof(*cursor) == MP_STR; ++i) {
            const std::string_view key = puckKey(&cursor);
            if (key == "format") {
                if (mp_typeof(*cursor) != MP_MAP) {
                    bad("format");
                }
                // The inner loop stops at a non-string key in the same way as the outer one.
                const std::uint32_t fields = mp_decode_map(&cursor);
                std::optional<std::int32_t> rate;
                std::optional<std::int32_t> channels;
                for (std::uint32_t j = 0; j < fields && mp_typeof(*cursor) == MP_STR; ++j) {
                    const std::string_view field = puckKey(&cursor);
                    if (field == "sampleRate") {
                        rate = puckReadInt(&cursor);
                    } else if (field == "channels") {
                        channels = puckReadInt(&cursor);
                    } else {
                        mp_next(&cursor);
                    }
                }
                if (!rate || !channels) {
                    bad("format field missing");
                }
                format = CaptureFormat{*rate, *channels};
            } else if (key == "deviceId") {
                if (mp_typeof(*cursor) == MP_NIL) {
                    mp_decode_nil(&cursor);
                    deviceId.reset();
                } else if (mp_typeof(*cursor) == MP_STR) {
                    // emplace copies the view's bytes into the string, so the request does not
                    // point into the payload.
                    deviceId.emplace(puckKey(&cursor));
                } else {
                    bad("deviceId");
                }
            } else {
                mp_next(&cursor);
            }
        }
        if (!format) {
            bad("format missing");
        }
        return Request::Open{*format, std::move(deviceId)};
    }
    bad("unknown request");
}

// ---- the rows --------------------------------------------------------------------------------

template <typename Member>
const Member& as(const auto& family) {
    // Picks one alternative out of a message family's variant; std::get throws
    // std::bad_variant_access when the message holds another.
    return std::get<Member>(family.member());
}

std::size_t payloadSize(const Frame& frame) {
    return frame.payload().size();
}

// Each way of making each message's frame: what the rows measure and the baselines are checked by.
Frame openedMic() {
    // The codec's frames are both what the mic rows time and the reference the baselines are
    // checked against.
    return Codec::msgPack().encodeResponse(kOpened, 7);
}
Frame devicesMic() {
    return Codec::msgPack().toFrame(kDevicesEvent);
}
Frame helloMic() {
    return Codec::msgPack().toFrame(kHello);
}

// Computed once at start-up from the codec's own frames and handed to msgpack-c as its reserve
// size. This needs kOpened, kDevicesEvent and kHello to be ready first, which holds because they
// are defined earlier in this file.
const std::size_t kOpenedSize = payloadSize(openedMic());
const std::size_t kDevicesSize = payloadSize(devicesMic());
const std::size_t kHelloSize = payloadSize(helloMic());

Frame openedMsgpackc() {
    // The request id 7 matches openedMic, though samePayload compares only the payloads.
    return Frame::Response{msgpackcOpened(as<Response::Opened>(kOpened), kOpenedSize), 7};
}
Frame openedMsgpuck() {
    return Frame::Response{puckOpened(as<Response::Opened>(kOpened)), 7};
}
Frame devicesMsgpackc() {
    return Frame::Event{msgpackcDevices(kDevices, kDevicesSize)};
}
Frame devicesMsgpuck() {
    return Frame::Event{puckDevices(kDevices)};
}
Frame helloMsgpackc() {
    return Frame::Event{msgpackcHello(as<Event::Hello>(kHello), kHelloSize)};
}
Frame helloMsgpuck() {
    return Frame::Event{puckHello(as<Event::Hello>(kHello))};
}

// The encoder is a template argument, so each row is its own function with the call fixed at
// compile time. DoNotOptimize keeps the frame from being elided, and since the frame is destroyed
// every iteration, its allocation and release are timed as well.
template <Frame (*kEncode)()>
void encode(benchmark::State& state) {
    for (auto _ : state) {
        Frame frame = kEncode();
        benchmark::DoNotOptimize(frame);
    }
}

// The payload is passed as a reference template argument, which works because the payloads are
// namespace-scope objects.
template <Request (*kDecode)(const Bytes&), const Bytes& kPayload>
void decode(benchmark::State& state) {
    for (auto _ : state) {
        Request request = kDecode(kPayload);
        benchmark::DoNotOptimize(request);
    }
}

Request micDecode(const Bytes& payload) {
    return Codec::msgPack().decodeRequest(payload);
}

// All four decoders read these exact bytes, made by the codec's own encodeRequest.
const Bytes kOpenPayload = [] {
    const Frame frame = Codec::msgPack().encodeRequest(kOpen, 7);
    return Bytes(frame.payload().begin(), frame.payload().end());
}();
const Bytes kPermissionPayload = [] {
    const Frame frame = Codec::msgPack().encodeRequest(kPermission, 8);
    return Bytes(frame.payload().begin(), frame.payload().end());
}();

// Exits with status 1 rather than throwing, before any benchmark is registered or run.
void check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "baseline mismatch: %s\n", what);
        std::exit(1);
    }
}

// The four-iterator std::equal also compares the lengths, so a payload with extra bytes does not
// match.
bool samePayload(const Frame& frame, const Frame& baseline) {
    const auto payload = frame.payload();
    const auto expected = baseline.payload();
    return std::equal(payload.begin(), payload.end(), expected.begin(), expected.end());
}

// Every variant must produce exactly what the codec produces, or the comparison means nothing.
void checkBaselines() {
    const Frame opened = openedMic();
    check(samePayload(opened, openedMsgpackc()), "msgpack-c Opened");
    check(samePayload(opened, openedMsgpuck()), "msgpuck Opened");
    const Frame devices = devicesMic();
    check(samePayload(devices, devicesMsgpackc()), "msgpack-c Devices");
    check(samePayload(devices, devicesMsgpuck()), "msgpuck Devices");
    const Frame hello = helloMic();
    check(samePayload(hello, helloMsgpackc()), "msgpack-c Hello");
    check(samePayload(hello, helloMsgpuck()), "msgpuck Hello");
    // Each payload is decoded by every variant, and each result must compare equal to the request
    // it was encoded from.
    for (const auto& [payload, request] :
         {std::pair{&kOpenPayload, &kOpen}, std::pair{&kPermissionPayload, &kPermission}}) {
        check(micDecode(*payload) == *request, "codec decode");
        check(msgpackcDecode(*payload) == *request, "msgpack-c decode");
        check(puckDecode<true>(*payload) == *request, "msgpuck decode");
        check(puckDecode<false>(*payload) == *request, "msgpuck unchecked decode");
    }
}

}  // namespace

int main(int argc, char** argv) {
    // Runs first, so a baseline that disagrees with the codec stops the program before anything is
    // timed.
    checkBaselines();
    struct Row {
        const char* name;
        void (*run)(benchmark::State&);
    };
    // Each name reads "encode|decode message/variant", with all of one message's variants listed
    // together.
    const Row rows[] = {
        {"encode Response.Opened/mic", encode<openedMic>},
        {"encode Response.Opened/msgpack-c", encode<openedMsgpackc>},
        {"encode Response.Opened/msgpuck", encode<openedMsgpuck>},
        {"encode Devices(3)/mic", encode<devicesMic>},
        {"encode Devices(3)/msgpack-c", encode<devicesMsgpackc>},
        {"encode Devices(3)/msgpuck", encode<devicesMsgpuck>},
        {"encode Event.Hello/mic", encode<helloMic>},
        {"encode Event.Hello/msgpack-c", encode<helloMsgpackc>},
        {"encode Event.Hello/msgpuck", encode<helloMsgpuck>},
        {"decode Request.Open/mic", decode<micDecode, kOpenPayload>},
        {"decode Request.Open/msgpack-c", decode<msgpackcDecode, kOpenPayload>},
        {"decode Request.Open/msgpuck", decode<puckDecode<true>, kOpenPayload>},
        {"decode Request.Open/msgpuck-unchecked", decode<puckDecode<false>, kOpenPayload>},
        {"decode Request.Permission/mic", decode<micDecode, kPermissionPayload>},
        {"decode Request.Permission/msgpack-c", decode<msgpackcDecode, kPermissionPayload>},
        {"decode Request.Permission/msgpuck", decode<puckDecode<true>, kPermissionPayload>},
        {"decode Request.Permission/msgpuck-unchecked",
         decode<puckDecode<false>, kPermissionPayload>},
    };
    // On a shared machine the fastest repetition is the one least disturbed by other work;
    // bench/run reads "min" (with --benchmark_repetitions) as well as the median.
    const auto fastest = [](const std::vector<double>& times) {
        // Receives the time of each repetition and returns the smallest.
        return *std::min_element(times.begin(), times.end());
    };
    for (const Row& row : rows) {
        // The "min" statistic sits beside the library's mean, median and standard deviation, which
        // are reported only when repetitions are requested.
        benchmark::RegisterBenchmark(row.name, row.run)->ComputeStatistics("min", fastest);
    }
    benchmark::Initialize(&argc, argv);
    // Flags the library does not recognise end the run with status 1.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
