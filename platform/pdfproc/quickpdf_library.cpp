// The in-process server of the class iSED.QuickPDF.
#include "platform/pdfproc/quickpdf_com.h"

NUVEXA_COM_LIBRARY(platform::pdfproc::quickpdf_class_entry());
