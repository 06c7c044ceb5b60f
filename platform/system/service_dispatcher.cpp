// The service side: the dispatcher that runs a service's main function and
// delivers the manager's controls to its handler, and the status reports
// that record the service's state for every process of the machine.
#include "platform/system/service.h"

#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "platform/core/fd_io.h"
#include "platform/system/internal.h"
#include "platform/system/service_records.h"

namespace platform::system {

using detail::iequals;
using namespace service_records;

namespace {

struct Dispatcher {
    std::mutex m;
    bool active = false;
    std::string name;
    std::string token;
    bool own_process = true;
    LPHANDLER_FUNCTION handler = nullptr;
    SERVICE_STATUS_HANDLE status_handle = 0;
    bool stopped = false;
    int wake[2] = {-1, -1};
    // What the handler reported during the control being delivered, which
    // is the status ControlService returns (the service may move on at once).
    std::thread::id dispatcher_thread;
    bool handler_reported = false;
    SERVICE_STATUS handler_status;
};
// A function-local static, so each process has exactly one Dispatcher, built on first use and
// shared by the dispatcher loop, RegisterServiceCtrlHandler and SetServiceStatus, all under its
// mutex.
Dispatcher& dispatcher() {
    static Dispatcher d;
    return d;
}

// Reads the whole args file that StartService wrote, as raw bytes, and splits it at NUL
// characters; when the file is missing the input is simply empty.
std::vector<std::string> read_args(const fs::path& dir) {
    std::ifstream in(dir / "args", std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return detail::split_nul(all);
}

}  // namespace

// ------------------------------------------------------------- dispatcher

bool StartServiceCtrlDispatcher(const SERVICE_TABLE_ENTRY* table) {
    // Only the first table entry is used: its main function is the one started below.
    if (!table || !table[0].lpServiceName || !table[0].lpServiceProc) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    const char* env_name = std::getenv("NUVEXA_SERVICE_NAME");
    const char* env_token = std::getenv("NUVEXA_SERVICE_TOKEN");
    // The name and a non-empty token come from the environment that StartService gives the
    // process; without them the process was not started by the manager.
    if (!env_name || !env_token || !*env_token || !valid_service_name(env_name)) {
        SetLastError(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
        return false;
    }
    const std::string name = env_name;
    const std::string token = env_token;
    const fs::path dir = service_dir(name);
    Dispatcher& d = dispatcher();
    {
        std::lock_guard<std::mutex> l(d.m);
        // Checked before any socket is made, so a second call in the same process fails without
        // touching the service's files.
        if (d.active) {
            SetLastError(1056);  // ERROR_SERVICE_ALREADY_RUNNING: one dispatcher per process
            return false;
        }
    }

    // The listening socket, owner-only.
    const fs::path socket_path = dir / "control";
    SocketAddress a;
    int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener < 0 || !make_address(socket_path, a)) {
        if (listener >= 0) ::close(listener);
        SetLastError(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
        return false;
    }
    {
        DirLock lock(dir);
        Record r = read_record(dir);
        // The record must carry this process's token, still be START_PENDING and not yet
        // connected; otherwise StartService has given up on this start, started another, or
        // another dispatcher already connected.
        if (r.token != token || r.s.dwCurrentState != SERVICE_START_PENDING || r.connected) {
            ::close(listener);
            SetLastError(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
            return false;
        }
        ::unlink(socket_path.c_str());
        // With umask 0077 the socket file bind creates is owner-only; the old mask is restored
        // right after.
        mode_t old = ::umask(0077);
        bool bound = ::bind(listener, reinterpret_cast<sockaddr*>(&a.addr), sizeof a.addr) == 0 &&
                     ::listen(listener, 8) == 0;
        ::umask(old);
        if (!bound) {
            ::close(listener);
            SetLastError(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
            return false;
        }
        r.pid = current_process_id();
        r.start_time = detail::process_start_time(r.pid);
        // StartService's wait loop watches this flag; once it is written, the start counts as
        // connected.
        r.connected = true;
        write_record(dir, r);
    }
    const bool own_process = (read_config(name).service_type & SERVICE_WIN32_SHARE_PROCESS) == 0;
    {
        std::lock_guard<std::mutex> l(d.m);
        d.own_process = own_process;
        d.active = true;
        d.name = name;
        d.token = token;
        d.handler = nullptr;
        d.status_handle = 0;
        d.stopped = false;
        d.dispatcher_thread = std::this_thread::get_id();
        // If pipe2 fails both ends stay -1 and the loop below polls only the listener, relying on
        // its 200 ms timeout to notice a stop.
        if (::pipe2(d.wake, O_CLOEXEC) != 0) d.wake[0] = d.wake[1] = -1;
    }

    // The service's main function on a thread of its own.
    auto args = std::make_shared<std::vector<std::string>>();
    // argv[0] is the service name and the start arguments follow; the shared_ptr keeps the strings
    // alive in the detached thread after this frame ends.
    args->push_back(name);
    for (auto& x : read_args(dir)) args->push_back(x);
    LPSERVICE_MAIN_FUNCTION main_fn = table[0].lpServiceProc;
    std::thread([args, main_fn] {
        std::vector<char*> argv;
        for (auto& s : *args) argv.push_back(s.data());
        argv.push_back(nullptr);
        try {
            main_fn(static_cast<uint32_t>(args->size()), argv.data());
        } catch (...) {
        }
    }).detach();

    // Deliver controls until the service reports that it has stopped.
    for (;;) {
        {
            std::lock_guard<std::mutex> l(d.m);
            // stopped is set by SetServiceStatus when the service reports SERVICE_STOPPED; it is
            // checked before each wait, so a stop ends the loop within one poll.
            if (d.stopped) break;
        }
        pollfd fds[2] = {{listener, POLLIN, 0}, {d.wake[0], POLLIN, 0}};
        int n = ::poll(fds, d.wake[0] >= 0 ? 2 : 1, 200);
        // A byte on the wake pipe alone just loops back to the stopped check above.
        if (n <= 0 || !(fds[0].revents & POLLIN)) continue;
        int c = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) continue;
        // A client that connects but never sends its control can hold the loop for at most these
        // five seconds.
        set_timeouts(c, std::chrono::seconds(5));
        // Only processes of this user (or the administrator) may control it.
        ucred cred{};
        socklen_t len = sizeof cred;
        uint32_t control = 0;
        if (::getsockopt(c, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 ||
            (cred.uid != ::getuid() && cred.uid != 0) || !core::read_exactly(c, &control, sizeof control)) {
            ::close(c);
            continue;
        }
        // The handler is copied under the lock but called without it, because the handler normally
        // calls SetServiceStatus, which takes the same mutex.
        LPHANDLER_FUNCTION handler;
        {
            std::lock_guard<std::mutex> l(d.m);
            handler = d.handler;
            // Cleared before each delivery so that only a report made during this control counts
            // for its reply.
            d.handler_reported = false;
        }
        ControlReply reply;
        if (!handler) {
            reply.error = static_cast<uint32_t>(ERROR_SERVICE_CANNOT_ACCEPT_CTRL);
        } else {
            try {
                handler(control);
            } catch (...) {
            }
        }
        bool reported;
        {
            std::lock_guard<std::mutex> l(d.m);
            reported = d.handler_reported;
            reply.status = d.handler_status;
        }
        // When the handler made no report on this thread, the reply carries the status last
        // written to the record.
        if (!reported) {
            DirLock lock(dir);
            reply.status = read_record(dir).s;
        }
        core::send_fully(c, &reply, sizeof reply);
        ::close(c);
    }
    ::close(listener);
    ::unlink(socket_path.c_str());
    {
        // Resetting active, the handle and the thread id lets SetServiceStatus reject any later
        // report with ERROR_INVALID_HANDLE.
        std::lock_guard<std::mutex> l(d.m);
        d.active = false;
        d.handler = nullptr;
        d.status_handle = 0;
        d.dispatcher_thread = std::thread::id();
        for (int& fd : d.wake) {
            if (fd >= 0) ::close(fd);
            fd = -1;
        }
    }
    SetLastError(0);
    return true;
}

SERVICE_STATUS_HANDLE RegisterServiceCtrlHandler(std::string_view service_name, LPHANDLER_FUNCTION handler) {
    Dispatcher& d = dispatcher();
    std::lock_guard<std::mutex> l(d.m);
    // A service in its own process is the only one there: its name is not
    // checked.
    if (!d.active || (!d.own_process && !iequals(service_name, d.name)) || !handler) {
        SetLastError(ERROR_SERVICE_DOES_NOT_EXIST);
        return 0;
    }
    d.handler = handler;
    // A fixed handle value: one dispatcher per process means one handle, and SetServiceStatus
    // accepts only this value.
    d.status_handle = 0x5E001;
    SetLastError(0);
    return d.status_handle;
}

bool SetServiceStatus(SERVICE_STATUS_HANDLE h, const SERVICE_STATUS* status) {
    Dispatcher& d = dispatcher();
    std::string name, token;
    {
        std::lock_guard<std::mutex> l(d.m);
        // Before any handler is registered status_handle is 0, so the h == 0 test also refuses
        // reports made too early.
        if (!d.active || h == 0 || h != d.status_handle) {
            SetLastError(ERROR_INVALID_HANDLE);
            return false;
        }
        name = d.name;
        token = d.token;
    }
    // Only states from SERVICE_STOPPED through SERVICE_PAUSED are accepted; a null status fails
    // the same way.
    if (!status || status->dwCurrentState < SERVICE_STOPPED || status->dwCurrentState > SERVICE_PAUSED) {
        SetLastError(ERROR_INVALID_DATA);
        return false;
    }
    const fs::path dir = service_dir(name);
    bool remove = false;
    {
        std::lock_guard<std::mutex> l(d.m);
        // Only a report made on the dispatcher thread, that is from inside the handler while a
        // control is delivered, becomes ControlService's reply; reports from other threads reach
        // only the record.
        if (std::this_thread::get_id() == d.dispatcher_thread) {
            d.handler_reported = true;
            d.handler_status = *status;
            if (status->dwCurrentState == SERVICE_STOPPED) d.handler_status.dwControlsAccepted = 0;
        }
    }
    {
        DirLock lock(dir);
        Record r = read_record(dir);
        // A token mismatch means the record now belongs to a later start, so this process may not
        // overwrite it.
        if (r.token != token) {
            SetLastError(ERROR_INVALID_HANDLE);
            return false;
        }
        r.s = *status;
        if (status->dwCurrentState == SERVICE_STOPPED) r.s.dwControlsAccepted = 0;
        r.pid = current_process_id();
        r.start_time = detail::process_start_time(r.pid);
        write_record(dir, r);
        // Adds the state to the service's states log, which reported_states reads back.
        append_state(dir, status->dwCurrentState);
        // DeleteService on a running service only sets a delete flag; the removal happens here,
        // when the service reports that it has stopped.
        remove = status->dwCurrentState == SERVICE_STOPPED && marked_for_delete(name);
    }
    if (status->dwCurrentState == SERVICE_STOPPED) {
        // Done after the directory lock is released.
        if (remove) remove_service(name);
        std::lock_guard<std::mutex> l(d.m);
        d.stopped = true;
        // The byte wakes the dispatcher's poll at once instead of after its timeout.
        if (d.wake[1] >= 0) {
            char b = 1;
            ssize_t w = ::write(d.wake[1], &b, 1);
            (void)w;
        }
    }
    SetLastError(0);
    return true;
}

}  // namespace platform::system
