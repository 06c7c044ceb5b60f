// The COM library nuvexa_mapi: the class nuvexa_mapi.mailer.
#include "components/nuvexa_mapi/mailer.h"

NUVEXA_COM_LIBRARY(platform::com::class_entry<nuvexa_mapi::mailer>(nuvexa_mapi::kProgId, nuvexa_mapi::kClsid,
                                                                    {nuvexa_mapi::kIid}))
