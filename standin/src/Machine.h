#pragma once

// The simulated Mac's parts, each one process-wide object made on first use and never destroyed, so
// that their threads may still run while the process exits. All of them are reached through these
// accessors, which live in the same object file as the start-up that loads the scenario: whatever
// part of the platform a program uses, the linker brings the start-up along.

namespace standin::detail {

class StringTable;
class FaultTable;
class HardwareModel;
class QueueTable;
class DispatchTable;
class CocoaModel;

StringTable& strings();
FaultTable& faults();
HardwareModel& hardware();
QueueTable& queues();
DispatchTable& dispatchTable();
CocoaModel& cocoa();

/// Whether the caller runs on the main thread: the thread that started the process.
bool isMainThread();

}  // namespace standin::detail
