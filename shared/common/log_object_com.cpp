// The debug log's logging object: `logging.logme` created by its ProgID.
#include "platform/com/com.h"
#include "shared/common/log_object.h"

namespace regi::detail {

namespace {

// Holds the object that create_log_object made and calls its logge member; create_log_object
// builds one only when the ProgID can be created.
class ComLogObject : public LogObject {
public:
    explicit ComLogObject(platform::com::ObjectRef o) : object_(std::move(o)) {}
    bool logge(std::string& file, std::string& text) override {
        namespace com = platform::com;
        com::Variant f(file), t(text);
        // Both texts go by reference, so the member may change them; on success the changed texts
        // are copied back to the caller, and on failure the caller's texts stay as they were.
        com::Result r = object_.call("logge", {com::Variant::ref(f), com::Variant::ref(t)});
        if (!r.ok()) return false;
        file = f.str();
        text = t.str();
        return true;
    }

private:
    platform::com::ObjectRef object_;
};

}  // namespace

std::unique_ptr<LogObject> create_log_object() {
    auto o = platform::com::create_object("logging.logme");
    if (!o) return nullptr;
    return std::make_unique<ComLogObject>(std::move(o));
}

}  // namespace regi::detail
