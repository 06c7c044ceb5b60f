// The in-process server of the class pdfdraw.piPDFDocument.
#include "platform/pdfdraw/pdfdraw_com.h"

NUVEXA_COM_LIBRARY(platform::pdfdraw::drawing_class_entry());
