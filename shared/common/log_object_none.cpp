// Without a COM runtime no logging object can be created.
#include "shared/common/log_object.h"

namespace regi::detail {
std::unique_ptr<LogObject> create_log_object() { return nullptr; }
}  // namespace regi::detail
