#include "Machine.h"

#include <cstdio>
#include <cstdlib>
#include <thread>

#include "CocoaModel.h"
#include "DispatchTable.h"
#include "FaultTable.h"
#include "HardwareModel.h"
#include "QueueTable.h"
#include "StringTable.h"
#include "standin/Mac.h"
#include "standin/ScenarioError.h"

namespace standin::detail {

namespace {

/// The thread that first asks, which is the main thread: start-up below asks before main.
std::thread::id mainThreadId() {
    static const std::thread::id id = std::this_thread::get_id();
    return id;
}

}  // namespace

namespace {

/// The one `Part` of the machine: made on first use and deliberately never destroyed (see
/// Machine.h).
template <typename Part>
Part& part() {
    static auto& made = *new Part;
    return made;
}

}  // namespace

StringTable& strings() {
    return part<StringTable>();
}

FaultTable& faults() {
    return part<FaultTable>();
}

HardwareModel& hardware() {
    return part<HardwareModel>();
}

QueueTable& queues() {
    return part<QueueTable>();
}

DispatchTable& dispatchTable() {
    return part<DispatchTable>();
}

CocoaModel& cocoa() {
    return part<CocoaModel>();
}

bool isMainThread() {
    return std::this_thread::get_id() == mainThreadId();
}

namespace {

/// Sets the simulated Mac up from the scenario file named in the environment, or as the built-in
/// Mac, before main runs: the helper reads no configuration, but the machine it runs on has one.
bool startUp() {
    mainThreadId();
    const char* path = std::getenv(Mac::kScenarioVariable);
    try {
        Mac::reset(path != nullptr && *path != '\0' ? Scenario::load(path) : Scenario::builtin());
    } catch (const ScenarioError& error) {
        std::fprintf(stderr, "%s\n", error.what());
        std::fflush(stderr);
        std::_Exit(2);
    }
    return true;
}

[[maybe_unused]] const bool startedUp = startUp();

}  // namespace

}  // namespace standin::detail
