// platform::system: processes, events and threads, the service control
// manager and dispatcher, the management classes, the event log and the
// command runner of WScript.Shell Run and ShellExecute.
#pragma once

#include "platform/system/command.h"
#include "platform/system/eventlog.h"
#include "platform/system/process.h"
#include "platform/system/service.h"
#include "platform/system/sync.h"
#include "platform/system/wmi.h"

namespace platform::system {

// Records what the machine itself provides: the built-in services and the
// INF install command under HKCR\inffile\shell\install\command\ (kept when
// already set). Used by `winhost setup`.
bool ensure_system_defaults();

}  // namespace platform::system
