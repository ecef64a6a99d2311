/*
 * Keeps the injected failure rules and decides, for each call of a platform function that can
 * fail, which status that call returns. A fixed list names the functions that can fail and whether
 * a rule may filter them on an audio object or a property selector. Rules are checked against that
 * list before they are stored. The platform functions call take themselves. The first matching
 * rule in order of adding supplies the status and spends one of its count.
 */
#include "FaultTable.h"

#include <algorithm>
#include <array>
#include <stdexcept>
#include <string>
#include <utility>

namespace standin::detail {

namespace {

struct FailingFunction {
    std::string_view name;
    bool takesObject;
    bool takesSelector;
};

// takesObject and takesSelector decide which filters validate accepts; AudioQueueSetProperty takes
// a selector but no object.
constexpr std::array kFunctions{
    FailingFunction{"AudioObjectGetPropertyDataSize", true, true},
    FailingFunction{"AudioObjectGetPropertyData", true, true},
    FailingFunction{"AudioObjectSetPropertyData", true, true},
    FailingFunction{"AudioObjectAddPropertyListener", true, true},
    FailingFunction{"AudioObjectRemovePropertyListener", true, true},
    FailingFunction{"AudioQueueNewInput", false, false},
    FailingFunction{"AudioQueueSetProperty", false, true},
    FailingFunction{"AudioQueueAllocateBuffer", false, false},
    FailingFunction{"AudioQueueEnqueueBuffer", false, false},
    FailingFunction{"AudioQueueStart", false, false},
    FailingFunction{"AudioQueueStop", false, false},
    FailingFunction{"AudioQueueDispose", false, false},
    FailingFunction{"CFStringCreateWithCString", false, false},
};

const FailingFunction* find(std::string_view name) {
    const auto found = std::find_if(kFunctions.begin(), kFunctions.end(),
                                    [name](const FailingFunction& f) { return f.name == name; });
    return found == kFunctions.end() ? nullptr : &*found;
}

}  // namespace

void FaultTable::validate(const Fault& fault) {
    const FailingFunction* function = find(fault.function);
    if (function == nullptr) {
        throw std::invalid_argument("no platform function '" + fault.function +
                                    "' can be made to fail");
    }
    if (fault.status == noErr) {
        throw std::invalid_argument("a fault needs a nonzero status");
    }
    if (fault.count == 0u) {
        throw std::invalid_argument("a fault needs a count of at least 1");
    }
    if (fault.object && !function->takesObject) {
        throw std::invalid_argument(fault.function + " takes no audio object");
    }
    if (fault.selector && !function->takesSelector) {
        throw std::invalid_argument(fault.function + " takes no property selector");
    }
}

bool FaultTable::canFail(std::string_view function) {
    return find(function) != nullptr;
}

void FaultTable::add(const Fault& fault) {
    validate(fault);
    std::lock_guard lock(mutex_);
    rules_.push_back(fault);
}

// Every rule is validated before the lock is taken, so one bad rule throws and leaves the old
// rules in place.
void FaultTable::replace(std::vector<Fault> faults) {
    for (const Fault& fault : faults) {
        validate(fault);
    }
    std::lock_guard lock(mutex_);
    rules_ = std::move(faults);
}

void FaultTable::clear() {
    std::lock_guard lock(mutex_);
    rules_.clear();
}

// Earlier rules win. For example, rules for one function with counts 1 and 2 fail its next three
// calls: first with the first rule's status, then twice with the second's. A rule without a count
// matches for ever. A rule without an object or selector filter matches any value for it.
OSStatus FaultTable::take(std::string_view function, std::optional<AudioObjectID> object,
                          std::optional<std::uint32_t> selector) {
    std::lock_guard lock(mutex_);
    const auto matches = [&](const Fault& rule) {
        return rule.function == function && (!rule.object || rule.object == object) &&
               (!rule.selector || rule.selector == selector);
    };
    const auto rule = std::find_if(rules_.begin(), rules_.end(), matches);
    if (rule == rules_.end()) {
        return noErr;
    }
    const OSStatus status = rule->status;
    if (rule->count && --*rule->count == 0) {
        rules_.erase(rule);
    }
    return status;
}

}  // namespace standin::detail
