#pragma once

// The ways the far end of a connection goes away, as a table of cases for tests about a lost
// connection:
//
//     for (const mic::test::PeerEnd& c : mic::test::peerEnds()) {
//         SCOPED_TRACE(c.name);
//         mic::test::SocketPair pair = c.make();
//         mic::helper::PosixSocket socket(pair.first.get());
//         c.end(pair);
//         ...
//     }
//
// Header-only; any test may use it.

#include <sys/socket.h>

#include <functional>
#include <vector>

#include "tests/support/SocketPair.h"

namespace mic::test {

/// One way for the peer (`second`) of a connection to go: how the connection is made, and how
/// its peer then ends it while `first`, the side under test, stays open.
struct PeerEnd {
    const char* name;
    std::function<SocketPair()> make;
    std::function<void(SocketPair&)> end;
};

/// The peer closes its end of a Unix-domain or a TCP connection, or resets a TCP connection.
inline std::vector<PeerEnd> peerEnds() {
    return {
        {"the peer closes", [] { return unixSocketPair(); },
         [](SocketPair& pair) {
             pair.second.reset();
         }},
        {"the peer closes TCP", [] { return loopbackTcpPair(); },
         [](SocketPair& pair) {
             pair.second.reset();
         }},
        {"the peer resets TCP", [] { return loopbackTcpPair(); },
         [](SocketPair& pair) {
             // Bytes the peer never read make the reset certain to reach the side under test.
             ::send(pair.first.get(), "x", 1, MSG_NOSIGNAL);
             resetConnection(pair.second);
         }},
    };
}

}  // namespace mic::test
