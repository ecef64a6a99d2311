// A program that only reports the simulated Mac it finds when main begins, so tests can check what
// the start-up made of MIC_HELPER_SCENARIO in a process of its own.

#include <cstdio>

#include "standin/AudioHardware.h"
#include "standin/AudioQueues.h"
#include "standin/Permission.h"

int main() {
    for (const standin::Device& device : standin::AudioHardware::devices()) {
        std::printf("device %u uid=%s name=%s input=", device.id, device.uid.c_str(),
                    device.name.c_str());
        const char* separator = "";
        for (const std::uint32_t channels : device.inputChannels) {
            std::printf("%s%u", separator, channels);
            separator = ",";
        }
        std::printf("\n");
    }
    const auto defaultInput = standin::AudioHardware::defaultInput();
    if (defaultInput) {
        std::printf("default %u\n", *defaultInput);
    } else {
        std::printf("default none\n");
    }
    std::printf("permission %ld\n", static_cast<long>(standin::Permission::status()));
    std::printf("pace %s\n",
                standin::AudioQueues::pace() == standin::Pace::Fast ? "fast" : "realtime");
    return 0;
}
