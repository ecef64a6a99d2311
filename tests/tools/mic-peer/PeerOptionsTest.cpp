/*
 * Tests PeerOptions::parse by comparing each parsed argument list against options built from
 * defaults, and checks that each bad command line throws UsageError with one exact message.
 * Expected options are built by listing, for runs whose action is listing the devices, and by
 * actionless, for runs that leave list unset. The cases pin down the accepted number syntax, the
 * value ranges, which options need --record, and which options may not repeat or be combined. A
 * last test checks that the usage text mentions every option and ends in a newline.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/mic-peer/PeerOptions.h"
#include "tools/mic-peer/UsageError.h"

namespace {

using mic::tools::PeerOptions;
using mic::tools::UsageError;

/// The options of a run that only lists the devices, changed by `change`.
template <typename Change>
PeerOptions listing(Change change) {
    PeerOptions options;
    // The empty argument list is expected to parse with list set, so listing is the action when no
    // other is given.
    options.list = true;
    change(options);
    return options;
}

// Takes a plain function pointer, which captureless lambdas convert to; unlike listing, it leaves
// list false.
PeerOptions actionless(void (*change)(PeerOptions&)) {
    PeerOptions options;
    change(options);
    return options;
}

TEST(PeerOptions, ReadsEveryOption) {
    struct Case {
        std::vector<std::string> arguments;
        PeerOptions options;
    };
    // Both the separate-value form and the equals form (--record=0.5) are accepted, and --help
    // does not stop the remaining options from being read, as the last case shows.
    const std::vector<Case> cases{
        {{}, listing([](PeerOptions&) {})},
        {{"--list"}, listing([](PeerOptions&) {})},
        {{"--helper", "/opt/mic-helper"},
         listing([](PeerOptions& o) { o.helper = "/opt/mic-helper"; })},
        {{"--prompt", "--list"},
         listing([](PeerOptions& o) { o.permission = PeerOptions::Permission::Prompt; })},
        {{"--permission"},
         actionless([](PeerOptions& o) { o.permission = PeerOptions::Permission::Check; })},
        {{"--settings"}, actionless([](PeerOptions& o) { o.settings = true; })},
        {{"--record", "3"}, actionless([](PeerOptions& o) { o.recordSeconds = 3.0; })},
        {{"--record=0.5", "--rate", "16000", "--channels=2", "--device", "usb-mic", "-o", "x.wav"},
         actionless([](PeerOptions& o) {
             o.recordSeconds = 0.5;
             o.sampleRate = 16000;
             o.channels = 2;
             o.device = "usb-mic";
             o.output = "x.wav";
         })},
        {{"--watch", "2.5"}, actionless([](PeerOptions& o) { o.watchSeconds = 2.5; })},
        {{"--watch", ".5"}, actionless([](PeerOptions& o) { o.watchSeconds = 0.5; })},
        {{"--watch", "1e1"}, actionless([](PeerOptions& o) { o.watchSeconds = 10.0; })},
        {{"--verbose", "--list"}, listing([](PeerOptions& o) { o.verbose = true; })},
        {{"--record", "1", "-o", "-"}, actionless([](PeerOptions& o) {
             o.recordSeconds = 1.0;
             o.output = "-";
         })},
        {{"-h"}, actionless([](PeerOptions& o) { o.help = true; })},
        {{"--help", "--record", "1"}, actionless([](PeerOptions& o) {
             o.help = true;
             o.recordSeconds = 1.0;
         })},
    };
    for (const Case& c : cases) {
        // Printing the arguments names the failing case in the test report.
        SCOPED_TRACE(testing::PrintToString(c.arguments));
        // The comparison is a plain bool inside EXPECT_TRUE, so a mismatch reports only which
        // arguments failed, not which field differed.
        EXPECT_TRUE(PeerOptions::parse(c.arguments) == c.options);
    }
}

TEST(PeerOptions, RefusesWrongCommandLinesWithOneClearSentence) {
    struct Case {
        std::vector<std::string> arguments;
        const char* message;
    };
    // Numbers must be plain decimals: a sign, a leading space, hex, a unit suffix, nan, inf and an
    // overflow such as 1e999 are all refused, while .5 and 1e1 pass in the test above. Seconds
    // must be above 0, so 0 and -1 fail, and 86401 exceeds the 86400 cap. --rate stops at
    // 2147483647, the largest 32-bit signed int, and --channels at 65535.
    const std::vector<Case> cases{
        {{"--bogus"}, "unknown option '--bogus'"},
        {{"-x"}, "unknown option '-x'"},
        {{"record"}, "unexpected argument 'record'"},
        {{"--record"}, "--record needs a value"},
        {{"--record", "0"},
         "--record takes a number of seconds above 0 and at most 86400, not '0'"},
        {{"--record", "abc"},
         "--record takes a number of seconds above 0 and at most 86400, not 'abc'"},
        {{"--record", "nan"},
         "--record takes a number of seconds above 0 and at most 86400, not 'nan'"},
        {{"--record", "86401"},
         "--record takes a number of seconds above 0 and at most 86400, not '86401'"},
        {{"--record="}, "--record takes a number of seconds above 0 and at most 86400, not ''"},
        {{"--record", "inf"},
         "--record takes a number of seconds above 0 and at most 86400, not 'inf'"},
        {{"--record", "+3"},
         "--record takes a number of seconds above 0 and at most 86400, not '+3'"},
        {{"--record", " 3"},
         "--record takes a number of seconds above 0 and at most 86400, not ' 3'"},
        {{"--record", "0x10"},
         "--record takes a number of seconds above 0 and at most 86400, not '0x10'"},
        {{"--record", "1e999"},
         "--record takes a number of seconds above 0 and at most 86400, not '1e999'"},
        {{"--record", "3s"},
         "--record takes a number of seconds above 0 and at most 86400, not '3s'"},
        {{"--verbose=1"}, "--verbose takes no value"},
        {{"--watch", "-1"},
         "--watch takes a number of seconds above 0 and at most 86400, not '-1'"},
        {{"--record", "1", "--rate", "0"},
         "--rate takes a whole number of hertz from 1 to 2147483647, not '0'"},
        {{"--record", "1", "--rate", "2147483648"},
         "--rate takes a whole number of hertz from 1 to 2147483647, not '2147483648'"},
        {{"--record", "1", "--channels", "65536"},
         "--channels takes a whole number from 1 to 65535, not '65536'"},
        {{"--record", "1", "--channels", "1.5"},
         "--channels takes a whole number from 1 to 65535, not '1.5'"},
        {{"--rate", "48000"}, "--rate goes with --record"},
        {{"-o", "x.wav", "--list"}, "--output goes with --record"},
        {{"--list", "--list"}, "--list is given twice"},
        {{"--record", "1", "--record", "2"}, "--record is given twice"},
        {{"--permission", "--prompt"}, "--permission and --prompt exclude each other"},
        {{"--list=yes"}, "--list takes no value"},
        {{"--helper="}, "--helper needs a path"},
        {{"--record", "1", "--output="}, "--output needs a file name"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.arguments));
        try {
            PeerOptions::parse(c.arguments);
            // ADD_FAILURE rather than FAIL lets the loop go on to the remaining cases.
            ADD_FAILURE() << "accepted";
        } catch (const UsageError& error) {
            // Messages are matched exactly, and -o is reported under its long name --output.
            EXPECT_STREQ(error.what(), c.message);
        }
    }
}

TEST(PeerOptions, UsageNamesEveryOption) {
    const std::string usage = PeerOptions::usage();
    // Each option is looked up as a substring, so this shows only that the name appears somewhere
    // in the text.
    for (const char* option :
         {"--permission", "--prompt", "--list", "--settings", "--record", "--watch", "--device",
          "--rate", "--channels", "--output", "--helper", "--verbose", "--help"}) {
        SCOPED_TRACE(option);
        EXPECT_NE(usage.find(option), std::string::npos);
    }
    EXPECT_TRUE(usage.ends_with("\n"));
}

}  // namespace
