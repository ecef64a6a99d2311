// The Grand Central Dispatch functions over the dispatch table.

#include <dispatch/dispatch.h>

#include "DispatchTable.h"
#include "Machine.h"

using standin::detail::dispatchTable;

// Each function hands straight to the process's dispatch table. The attributes are ignored, so
// every queue is served by its own worker, one block at a time.
dispatch_queue_t dispatch_queue_create(const char* label, dispatch_queue_attr_t /*attr*/) {
    return dispatchTable().create(label);
}

void dispatch_async_f(dispatch_queue_t queue, void* context, dispatch_function_t work) {
    dispatchTable().async(queue, context, work);
}

dispatch_queue_t dispatch_get_main_queue(void) {
    return dispatchTable().mainQueue();
}

// NULL asks for the label of the queue whose block the caller is running.
const char* dispatch_queue_get_label(dispatch_queue_t queue) {
    return dispatchTable().label(queue);
}
