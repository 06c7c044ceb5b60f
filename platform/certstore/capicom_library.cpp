// The in-process server of the certificate library's classes (capicom.dll).
#include "platform/certstore/capicom_com.h"

NUVEXA_COM_LIBRARY(platform::certstore::capicom_class_entries()[0], platform::certstore::capicom_class_entries()[1],
                   platform::certstore::capicom_class_entries()[2], platform::certstore::capicom_class_entries()[3]);
