/*
 * Supplies the built-in scenario of two microphones and one output-only speaker device, and reads
 * a scenario from text or from a file, which it reads whole before parsing.
 */
#include "standin/Scenario.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "ScenarioParser.h"
#include "standin/ScenarioError.h"

namespace standin {

std::vector<Device> Scenario::builtinDevices() {
    return {
        Device::make(40, "builtin-mic", "Built-in Microphone", {1}),
        Device::make(41, "usb-mic", "USB Microphone", {2}),
        Device::make(42, "builtin-speakers", "Built-in Speakers", {}),
    };
}

Scenario Scenario::builtin() {
    Scenario scenario;
    scenario.devices = builtinDevices();
    // Device 40 is the built-in microphone, with one channel.
    scenario.defaultInput = 40;
    return scenario;
}

Scenario Scenario::parse(std::string_view text, std::string_view fileName) {
    return detail::ScenarioParser(std::string(fileName)).parse(text);
}

Scenario Scenario::load(const std::string& path) {
    const auto closer = [](std::FILE* file) {
        std::fclose(file);
    };
    // unique_ptr never calls its deleter on null, so fclose is only reached with an opened file,
    // on every return and throw.
    const std::unique_ptr<std::FILE, decltype(closer)> file(std::fopen(path.c_str(), "rb"), closer);
    if (file == nullptr) {
        throw ScenarioError(path, 0,
                            std::string("cannot open the scenario: ") + std::strerror(errno));
    }
    std::string text;
    char chunk[4096];
    std::size_t got = 0;
    while ((got = std::fread(chunk, 1, sizeof chunk, file.get())) > 0) {
        text.append(chunk, got);
    }
    // fread returns 0 at the end and on an error alike; ferror tells them apart.
    if (std::ferror(file.get())) {
        throw ScenarioError(path, 0,
                            std::string("cannot read the scenario: ") + std::strerror(errno));
    }
    return parse(text, path);
}

}  // namespace standin
