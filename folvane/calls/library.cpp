// The COM library folvane_calls: the printer installation class folvane.calls.
#include "folvane/calls/calls_com.h"

NUVEXA_COM_LIBRARY(folvane::calls_class_entry())
