// The printer information classes: printers, their jobs and device modes,
// a stopwatch and the update notification of the printer windows.
#pragma once

#include "shared/printers/CDevMode.h"
#include "shared/printers/CPrinterInfo.h"
#include "shared/printers/CPrinterJobInfo.h"
#include "shared/printers/CPrinterJobs.h"
#include "shared/printers/CPrinters.h"
#include "shared/printers/CStopWatch.h"
#include "shared/printers/IUpdateNotification.h"
