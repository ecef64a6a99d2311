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

// Each part is made on first use and deliberately never destroyed (see Machine.h).

StringTable& strings() {
    static auto& table = *new StringTable;
    return table;
}

FaultTable& faults() {
    static auto& table = *new FaultTable;
    return table;
}

HardwareModel& hardware() {
    static auto& model = *new HardwareModel;
    return model;
}

QueueTable& queues() {
    static auto& table = *new QueueTable;
    return table;
}

DispatchTable& dispatchTable() {
    static auto& table = *new DispatchTable;
    return table;
}

CocoaModel& cocoa() {
    static auto& model = *new CocoaModel;
    return model;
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
