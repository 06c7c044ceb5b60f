// The in-process server of the signing class nuvexapdf.edit.
#include "nuvexapdf/edit.h"

NUVEXA_COM_LIBRARY(nuvexapdf::edit_class_entry());
