// The in-process server of the class CDO.Message.
#include "platform/mail/cdo.h"

NUVEXA_COM_LIBRARY(platform::mail::cdo_message_class_entry());
