#include "standin/Mac.h"

#include <chrono>
#include <functional>
#include <utility>
#include <variant>

#include "CocoaModel.h"
#include "DispatchTable.h"
#include "FaultTable.h"
#include "HardwareModel.h"
#include "Machine.h"
#include "QueueTable.h"
#include "mac/support/Overloaded.h"
#include "standin/AudioHardware.h"
#include "standin/Permission.h"

namespace standin {

namespace {

void apply(const TimedChange::Change& change) {
    std::visit(
        mic::Overloaded{
            [](const Device& device) { AudioHardware::setDevice(device); },
            [](const TimedChange::RemoveDevice& remove) { AudioHardware::removeDevice(remove.id); },
            [](const TimedChange::SetDefault& set) { AudioHardware::setDefaultInput(set.id); },
            [](const TimedChange::Notify& notify) { AudioHardware::notify(notify.selector); },
            [](const TimedChange::SetPermission& set) { Permission::setStatus(set.status); },
        },
        change);
}

}  // namespace

void Mac::reset(const Scenario& scenario) {
    // Refuse a bad scenario before anything changes.
    for (const Fault& fault : scenario.faults) {
        detail::FaultTable::validate(fault);
    }
    for (const Device& device : scenario.devices) {
        detail::HardwareModel::validate(device);
    }
    detail::faults().clear();
    detail::queues().disposeAll();
    detail::queues().setSignal(scenario.signal);
    detail::queues().setPace(scenario.pace, scenario.speed);
    detail::queues().setFill(scenario.fill);
    detail::hardware().reset(scenario.devices, scenario.defaultInput);
    detail::cocoa().reset(scenario.permission, scenario.prompt);
    detail::dispatchTable().dropMain();
    detail::faults().replace(scenario.faults);

    // Changes due at the same time keep their order: the schedule is stable for equal times. The
    // clock is read only for a timeline: at a process's start it would be the first call into the
    // clock, which costs more than a reading.
    if (scenario.timeline.empty()) {
        return;
    }
    const auto start = detail::HardwareModel::Clock::now();
    for (const TimedChange& timed : scenario.timeline) {
        std::function<void()> job = [change = timed.change] {
            apply(change);
        };
        if (timed.from == TimedChange::From::Listening) {
            detail::hardware().scheduleOnceListening(timed.at, std::move(job));
        } else {
            detail::hardware().schedule(start + timed.at, std::move(job));
        }
    }
}

}  // namespace standin
