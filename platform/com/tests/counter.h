// A static module with process state, linked into the test program and into
// both test COM libraries: each must see its own copy.
#pragma once

namespace comtest {
int bump();   // adds one to this copy's counter and returns it
int count();  // this copy's counter
}  // namespace comtest
