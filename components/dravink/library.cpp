// The COM library dravink: the class dravink.pdf.
#include "components/dravink/pdf.h"

NUVEXA_COM_LIBRARY(platform::com::class_entry<dravink::pdf>(dravink::kProgId, dravink::kClsid))
