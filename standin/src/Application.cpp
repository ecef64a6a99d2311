/*
 * Forwards each query and setting of the simulated application to the Cocoa model from
 * detail::cocoa(), which records what the helper's AppKit calls did.
 */
#include "standin/Application.h"

#include "CocoaModel.h"
#include "Machine.h"

namespace standin {

std::optional<std::intptr_t> Application::activationPolicy() {
    return detail::cocoa().activationPolicy();
}

std::size_t Application::activations() {
    return detail::cocoa().activations();
}

bool Application::running() {
    return detail::cocoa().running();
}

std::vector<std::string> Application::openedUrls() {
    return detail::cocoa().openedUrls();
}

std::size_t Application::openAttempts() {
    return detail::cocoa().openAttempts();
}

// Makes later openUrl calls fail: they are counted in openAttempts() but not recorded in
// openedUrls().
void Application::setOpenFails(bool fails) {
    detail::cocoa().setOpenFails(fails);
}

}  // namespace standin
