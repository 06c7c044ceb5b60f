// What the manager's calls and a service's dispatcher both work on (not
// part of the API): a service's record in the registry, its run-time folder
// and the control channel between the two sides.
//
// There is no manager process: each call works on the service's record in
// the registry and on its run-time folder <machine>/services/<name>/:
//   status   the last reported status, the program's id, the start token
//   lock     serialises changes of `status` between processes
//   states   every state reported since the last start, one per line
//   args     the start arguments for the service's main function
//   control  the dispatcher's control socket (a Unix stream socket)
// A program started by StartService finds its name and a one-time token in
// its environment; the token must match `status`, so only a program the
// manager started can connect.
#pragma once

#include <sys/un.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/system/service.h"

namespace platform::system::service_records {

namespace fs = std::filesystem;

// ------------------------------------------------------- the registry record

// A service of the machine itself, which has no program.
struct BuiltinService {
    const char* name;
    const char* display_name;
    const char* image_path;
    uint32_t type;
    uint32_t start;
};
std::span<const BuiltinService> builtins();

// The built-in service of that name (without letter case), or nullptr.
const BuiltinService* builtin(std::string_view name);

// Whether the caller may change the machine.
bool is_admin();

std::string service_key(std::string_view name);
bool valid_service_name(std::string_view name);

// A DWORD or text value of the machine hive (fallback / "" when missing).
uint32_t dword(const std::string& key, const char* value, uint32_t fallback);
std::string text(const std::string& key, const char* value);

// The recorded name of a service (its key's name), or nullopt.
std::optional<std::string> recorded_name(std::string_view name);
ServiceConfig read_config(const std::string& name);
bool marked_for_delete(const std::string& name);

// ---------------------------------------------------------- the run-time folder

fs::path service_dir(std::string_view name);

struct Record {
    SERVICE_STATUS s{SERVICE_WIN32_OWN_PROCESS, SERVICE_STOPPED, 0, 0, 0, 0, 0};
    uint32_t pid = 0;
    unsigned long long start_time = 0;
    uint32_t starter = 0;
    std::string token;
    bool connected = false;
};

Record read_record(const fs::path& dir);
bool write_record(const fs::path& dir, const Record& r);

// Holds <dir>/lock for the scope.
class DirLock {
public:
    explicit DirLock(const fs::path& dir);
    ~DirLock();
    DirLock(const DirLock&) = delete;
    DirLock& operator=(const DirLock&) = delete;

private:
    int fd_ = -1;
};

void append_state(const fs::path& dir, uint32_t state);

// Removes a service marked for deletion once it no longer runs.
void remove_service(const std::string& name);

// The record, corrected when its program has ended without saying so.
// The caller holds the lock.
Record live_record(const std::string& name, bool& removed);
// The same, taking the lock.
Record live_record(const std::string& name);

// --------------------------------------------------------- the control channel

// A socket address for a path; long paths go through the folder's
// descriptor (/proc/self/fd/N/...), which keeps the address short.
struct SocketAddress {
    sockaddr_un addr{};
    int dir_fd = -1;
    ~SocketAddress();
};
bool make_address(const fs::path& socket_path, SocketAddress& out);

void set_timeouts(int fd, std::chrono::seconds t);

// The dispatcher's answer to one control.
struct ControlReply {
    uint32_t error = 0;
    SERVICE_STATUS status;
};

}  // namespace platform::system::service_records
