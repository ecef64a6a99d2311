#include <gtest/gtest.h>

#include <type_traits>

#include "mac/protocol/message/Event.h"

namespace {

using mic::protocol::Devices;
using mic::protocol::Event;

// A Hello is built with every field: there is no construction default.
static_assert(!std::is_default_constructible_v<Event::Hello>);
static_assert(!std::is_constructible_v<Event::Hello, std::string>);
static_assert(!std::is_constructible_v<Event::Hello, std::string, std::int32_t>);

TEST(Event, HelloComparesAllThreeFields) {
    const Event hello = Event::Hello{"secret", 731, 1};
    EXPECT_EQ(hello, Event(Event::Hello{"secret", 731, 1}));
    EXPECT_NE(hello, Event(Event::Hello{"Secret", 731, 1}));
    EXPECT_NE(hello, Event(Event::Hello{"secret", 732, 1}));
    EXPECT_NE(hello, Event(Event::Hello{"secret", 731, 2}));
    EXPECT_NE(hello, Event(Devices{{}, std::nullopt}));
}

// The token is part of no text form: not its characters, not its length.
TEST(Event, HelloTextFormMasksTheToken) {
    for (const char* token : {"", "t0ken-with-many-characters", "x"}) {
        SCOPED_TRACE(token);
        const std::string text = Event(Event::Hello{token, 731, 1}).toString();
        EXPECT_EQ(text, "Hello(token=***, pid=731, version=1)");
    }
}

}  // namespace
