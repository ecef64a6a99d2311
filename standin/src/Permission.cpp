/*
 * Passes each Permission call straight to the shared model from detail::cocoa(): the authorisation
 * status, the prompt's answer, and the counts of prompts shown and completions still pending.
 */
#include "standin/Permission.h"

#include "CocoaModel.h"
#include "Machine.h"

namespace standin {

void Permission::setStatus(std::intptr_t status) {
    detail::cocoa().setStatus(status);
}

std::intptr_t Permission::status() {
    return detail::cocoa().status();
}

void Permission::setPromptAnswer(const PromptAnswer& answer) {
    detail::cocoa().setAnswer(answer);
}

PromptAnswer Permission::promptAnswer() {
    return detail::cocoa().answer();
}

std::size_t Permission::prompts() {
    return detail::cocoa().prompts();
}

std::size_t Permission::pendingCompletions() {
    return detail::cocoa().pendingCompletions();
}

}  // namespace standin
