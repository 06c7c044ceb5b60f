/*
 * Keeps one private counter per linked copy, which bump increments and returns.
 */
#include "platform/com/tests/counter.h"

namespace comtest {
namespace {
int g_count = 0;
}
int bump() { return ++g_count; }
int count() { return g_count; }
}  // namespace comtest
