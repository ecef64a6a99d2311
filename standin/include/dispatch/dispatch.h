#pragma once

// Grand Central Dispatch as the stand-in provides it: serial queues, each with a worker thread of
// its own, and the main queue, served by the main thread while the application runs. Only what the
// helper uses, with the Mac's names and signatures.
//
//     dispatch_queue_t queue = dispatch_queue_create("mic.session", DISPATCH_QUEUE_SERIAL);
//     dispatch_async_f(queue, context, work);  // work(context) runs later on the queue's thread
//
// Every function may be called on any thread.

#include <cstddef>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct dispatch_queue_s* dispatch_queue_t;
typedef struct dispatch_queue_attr_s* dispatch_queue_attr_t;
typedef void (*dispatch_function_t)(void*);

/// The attribute of a serial queue, the only kind the stand-in makes.
#define DISPATCH_QUEUE_SERIAL NULL
/// Asks dispatch_queue_get_label for the queue running the calling code.
#define DISPATCH_CURRENT_QUEUE_LABEL NULL

/// Makes a serial queue: its blocks run one at a time, in the order submitted, on a worker thread
/// of its own (never the main thread). The queue lives until the process exits; `label` is copied
/// (NULL counts as ""). `attr` is ignored: every queue is serial.
dispatch_queue_t dispatch_queue_create(const char* label, dispatch_queue_attr_t attr);

/// Queues `work(context)` on `queue` and returns at once. Aborts when `queue` or `work` is NULL.
void dispatch_async_f(dispatch_queue_t queue, void* context, dispatch_function_t work);

/// The main queue: its blocks run on the main thread, in order, while the application runs (or a
/// test serves it with standin::MainQueue); blocks submitted before that wait.
dispatch_queue_t dispatch_get_main_queue(void);

/// The label of `queue`; for DISPATCH_CURRENT_QUEUE_LABEL, the label of the queue running the
/// caller (the main queue's on the main thread, "" on any other thread). Lives as long as the
/// queue.
const char* dispatch_queue_get_label(dispatch_queue_t queue);

#ifdef __cplusplus
}  // extern "C"
#endif
