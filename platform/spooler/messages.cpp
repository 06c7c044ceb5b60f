// The system's message texts and the job status texts.
#include <map>

#include "platform/spooler/spooler.h"
#include "platform/spooler/store.h"

namespace platform::spooler {

namespace {

// Built once on first use as a function-local static. Texts carry no line break; FormatMessage
// adds one.
const std::map<uint32_t, const char*>& message_table() {
    static const std::map<uint32_t, const char*> table = {
        {ERROR_SUCCESS, "The operation completed successfully."},
        {ERROR_INVALID_FUNCTION, "Incorrect function."},
        {ERROR_FILE_NOT_FOUND, "The system cannot find the file specified."},
        {3, "The system cannot find the path specified."},
        {ERROR_ACCESS_DENIED, "Access is denied."},
        {ERROR_INVALID_HANDLE, "The handle is invalid."},
        {ERROR_NOT_ENOUGH_MEMORY, "Not enough memory resources are available to process this command."},
        {ERROR_INVALID_DATA, "The data is invalid."},
        {ERROR_WRITE_FAULT, "The system cannot write to the specified device."},
        {32, "The process cannot access the file because it is being used by another process."},
        {ERROR_NOT_SUPPORTED, "The request is not supported."},
        {ERROR_PRINT_CANCELLED, "Your file waiting to be printed was deleted."},
        {80, "The file exists."},
        {ERROR_INVALID_PARAMETER, "The parameter is incorrect."},
        {ERROR_INSUFFICIENT_BUFFER, "The data area passed to a system call is too small."},
        {ERROR_INVALID_NAME, "The filename, directory name, or volume label syntax is incorrect."},
        {ERROR_INVALID_LEVEL, "The system call level is not correct."},
        {ERROR_BUSY, "The requested resource is in use."},
        {ERROR_ALREADY_EXISTS, "Cannot create a file when that file already exists."},
        {234, "More data is available."},
        {259, "No more data is available."},
        {1013, "The configuration registry key could not be written."},
        {ERROR_NOT_FOUND, "Element not found."},
        {ERROR_CANCELLED, "The operation was canceled by the user."},
        {RPC_S_SERVER_UNAVAILABLE, "The RPC server is unavailable."},
        {ERROR_UNKNOWN_PORT, "The specified port is unknown."},
        {ERROR_UNKNOWN_PRINTER_DRIVER, "The printer driver is unknown."},
        {ERROR_UNKNOWN_PRINTPROCESSOR, "The print processor is unknown."},
        {ERROR_INVALID_SEPARATOR_FILE, "The specified separator file is invalid."},
        {ERROR_INVALID_PRIORITY, "The specified priority is invalid."},
        {ERROR_INVALID_PRINTER_NAME, "The printer name is invalid."},
        {ERROR_PRINTER_ALREADY_EXISTS, "The printer already exists."},
        {ERROR_INVALID_PRINTER_COMMAND, "The printer command is invalid."},
        {ERROR_INVALID_DATATYPE, "The specified datatype is invalid."},
        {ERROR_PRINTER_DELETED, "The specified printer has been deleted."},
        {ERROR_INVALID_PRINTER_STATE, "The state of the printer is invalid."},
        {ERROR_PRINTER_DRIVER_IN_USE, "The specified printer driver is currently in use."},
    };
    return table;
}

}  // namespace

// out is cleared first, so it is empty on every failure. An unknown code returns 0 with last error
// 317.
uint32_t FormatMessage(uint32_t code, std::string& out, uint32_t size) {
    out.clear();
    auto it = message_table().find(code);
    if (it == message_table().end()) {
        detail::fail(317);  // ERROR_MR_MID_NOT_FOUND
        return 0;
    }
    // The size check counts one extra unit for a terminator. "Access is denied." is 17 characters,
    // 19 with "\r\n", so size must be at least 20. A size of 19 fails with
    // ERROR_INSUFFICIENT_BUFFER.
    std::string text = std::string(it->second) + "\r\n";
    if (text.size() + 1 > size) {
        detail::fail(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    out = std::move(text);
    detail::succeed();
    // Returns the length without the terminator, 19 in the example above.
    return static_cast<uint32_t>(out.size());
}

// The first three states replace one another rather than combine, so user intervention wins over
// error, which wins over paused. Status 0 gives an empty string.
std::string job_status_text(uint32_t status) {
    std::string text;
    if (status & JOB_STATUS_PAUSED) text = "Paused";
    if (status & JOB_STATUS_ERROR) text = "Error";
    if (status & JOB_STATUS_USER_INTERVENTION) text = "User Intervention Required";
    static const std::pair<uint32_t, const char*> appended[] = {
        {JOB_STATUS_OFFLINE, "Offline"},         {JOB_STATUS_PAPEROUT, "Paper Out"},
        {JOB_STATUS_DELETING, "Deleting..."},    {JOB_STATUS_SPOOLING, "Spooling..."},
        {JOB_STATUS_PRINTING, "Printing..."},    {JOB_STATUS_RESTART, "Restarting..."},
        {JOB_STATUS_PRINTED, "Printed"},         {JOB_STATUS_DELETED, "Deleted"},
        {JOB_STATUS_BLOCKED_DEVQ, "Cannot Print"},
    };
    // Flags are appended in table order, joined by " - ". PAUSED|PRINTING gives "Paused -
    // Printing...", and ERROR|PAUSED|OFFLINE gives "Error - Offline".
    for (const auto& [bit, t] : appended) {
        if (!(status & bit)) continue;
        text = text.empty() ? std::string(t) : text + " - " + t;
    }
    return text;
}

}  // namespace platform::spooler
