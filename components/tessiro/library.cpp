// tessiro: the logging library, a COM in-process server.
#include "components/tessiro/logme.h"

// Exports tessiro::logme as the library's one COM class under the ProgID logging.logme, with the
// two identifiers given in braces.
NUVEXA_COM_LIBRARY(platform::com::class_entry<tessiro::logme>("logging.logme",
                                                              "{6E0C5B1A-3F7D-4C2E-9A4B-2D8F1E7C5A30}",
                                                              {"{B3A1D9E2-7C45-4F08-8E6D-1A2B3C4D5E6F}"},
                                                              "logging.logme"))
