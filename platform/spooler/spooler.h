// The print spooler: printers, drivers, ports, print processors, data types,
// jobs and their spool files, the default printer, and the printer set-up
// commands (`rundll32 printui.dll,PrintUIEntry ...`).
//
// The calls keep the Win32 contracts (a BOOL result, the reason in the
// thread's last error, two-call reads of variable-size records) but carry
// typed records instead of byte layouts.
//
// Everything persists in the machine folder (one SQLite store, safe for
// several processes at once). A job's data is the spool file
// "<id, zero-padded to at least five digits>.SPL" in its printer's spool
// folder: the value SpoolDirectory under
// HKLM\SYSTEM\CurrentControlSet\Control\Print\Printers\<printer>, else the
// default spool folder (the value DefaultSpoolDirectory of that Printers key,
// else C:\Windows\System32\spool\PRINTERS).
//
// EMF spool file layout (all numbers little-endian):
//   leading part: header record  u32 version 0x00010000, u32 record size,
//                 u32 offset of the document name, u32 offset of the output
//                 file name (0 = none), then both names UTF-16LE with a final
//                 zero, padded to 4 bytes;
//                 device-mode record  u32 id 3, u32 size, DEVMODEW bytes
//                 (only when the job carries a device mode);
//   per page:     u32 id 0x0C, u32 EMF size, the page's EMF (starting with
//                 its EMR_HEADER), then u32 id 0x0D, u32 size 8, u64 distance
//                 back from that record to the page's 0x0C record.
// Nothing in the leading part spells the bytes "EMF" (a text unit that would
// becomes U+FFFD; driver bytes that would are left out), so the first "EMF"
// bytes in the file belong to the first page's EMF header. The spooler
// records every page's offset and size (job_pages).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/clock.h"

namespace platform::spooler {

// ------------------------------------------------------------ error codes

constexpr uint32_t ERROR_SUCCESS = 0;
constexpr uint32_t ERROR_INVALID_FUNCTION = 1;
constexpr uint32_t ERROR_FILE_NOT_FOUND = 2;
constexpr uint32_t ERROR_ACCESS_DENIED = 5;
constexpr uint32_t ERROR_INVALID_HANDLE = 6;
constexpr uint32_t ERROR_NOT_ENOUGH_MEMORY = 8;
constexpr uint32_t ERROR_INVALID_DATA = 13;
constexpr uint32_t ERROR_WRITE_FAULT = 29;
constexpr uint32_t ERROR_NOT_SUPPORTED = 50;
constexpr uint32_t ERROR_PRINT_CANCELLED = 63;
constexpr uint32_t ERROR_INVALID_PARAMETER = 87;
constexpr uint32_t ERROR_INSUFFICIENT_BUFFER = 122;
constexpr uint32_t ERROR_INVALID_NAME = 123;
constexpr uint32_t ERROR_INVALID_LEVEL = 124;
constexpr uint32_t ERROR_BUSY = 170;
constexpr uint32_t ERROR_ALREADY_EXISTS = 183;
constexpr uint32_t ERROR_NOT_FOUND = 1168;
constexpr uint32_t ERROR_CANCELLED = 1223;
constexpr uint32_t RPC_S_SERVER_UNAVAILABLE = 1722;
constexpr uint32_t ERROR_UNKNOWN_PORT = 1796;
constexpr uint32_t ERROR_UNKNOWN_PRINTER_DRIVER = 1797;
constexpr uint32_t ERROR_UNKNOWN_PRINTPROCESSOR = 1798;
constexpr uint32_t ERROR_INVALID_SEPARATOR_FILE = 1799;
constexpr uint32_t ERROR_INVALID_PRIORITY = 1800;
constexpr uint32_t ERROR_INVALID_PRINTER_NAME = 1801;
constexpr uint32_t ERROR_PRINTER_ALREADY_EXISTS = 1802;
constexpr uint32_t ERROR_INVALID_PRINTER_COMMAND = 1803;
constexpr uint32_t ERROR_INVALID_DATATYPE = 1804;
constexpr uint32_t ERROR_PRINTER_DELETED = 1905;
constexpr uint32_t ERROR_INVALID_PRINTER_STATE = 1906;
constexpr uint32_t ERROR_PRINTER_DRIVER_IN_USE = 3001;

// The calling thread's last error (GetLastError / SetLastError of the
// spooler calls; every call below sets it, to 0 on success).
uint32_t GetLastError();
void SetLastError(uint32_t code);

// FormatMessage(FORMAT_MESSAGE_FROM_SYSTEM, language-neutral): the system's
// message text for `code`, ending in "\r\n", put into `out`; returns its
// length in characters, 0 (and `out` empty) when the system has no text for
// the code. `size` is the caller's buffer in characters: a text that does
// not fit (length + 1 > size) gives 0 with last error 122.
uint32_t FormatMessage(uint32_t code, std::string& out, uint32_t size = 1024);

// ------------------------------------------------------------- constants

// OpenPrinter access rights.
constexpr uint32_t PRINTER_ACCESS_ADMINISTER = 0x4;
constexpr uint32_t PRINTER_ACCESS_USE = 0x8;
constexpr uint32_t DELETE_ACCESS = 0x10000;  // DELETE
constexpr uint32_t STANDARD_RIGHTS_REQUIRED = 0xF0000;
constexpr uint32_t PRINTER_ALL_ACCESS = 0xF000C;  // full: administer + use + standard
// STANDARD_RIGHTS_REQUIRED | PRINTER_ACCESS_USE (0xF0008), asked when full
// access is refused.
constexpr uint32_t PRINTER_USE_WITH_STANDARD = 0xF0008;

// Printer attributes.
constexpr uint32_t PRINTER_ATTRIBUTE_QUEUED = 0x1;
constexpr uint32_t PRINTER_ATTRIBUTE_DIRECT = 0x2;
constexpr uint32_t PRINTER_ATTRIBUTE_DEFAULT = 0x4;  // reported for the default printer
constexpr uint32_t PRINTER_ATTRIBUTE_SHARED = 0x8;
constexpr uint32_t PRINTER_ATTRIBUTE_NETWORK = 0x10;
constexpr uint32_t PRINTER_ATTRIBUTE_HIDDEN = 0x20;
constexpr uint32_t PRINTER_ATTRIBUTE_LOCAL = 0x40;
constexpr uint32_t PRINTER_ATTRIBUTE_ENABLE_DEVQ = 0x80;
constexpr uint32_t PRINTER_ATTRIBUTE_KEEPPRINTEDJOBS = 0x100;
constexpr uint32_t PRINTER_ATTRIBUTE_DO_COMPLETE_FIRST = 0x200;
constexpr uint32_t PRINTER_ATTRIBUTE_WORK_OFFLINE = 0x400;
constexpr uint32_t PRINTER_ATTRIBUTE_ENABLE_BIDI = 0x800;
constexpr uint32_t PRINTER_ATTRIBUTE_RAW_ONLY = 0x1000;
constexpr uint32_t PRINTER_ATTRIBUTE_PUBLISHED = 0x2000;

// Printer status bits.
constexpr uint32_t PRINTER_STATUS_PAUSED = 0x1;
constexpr uint32_t PRINTER_STATUS_ERROR = 0x2;
constexpr uint32_t PRINTER_STATUS_PENDING_DELETION = 0x4;
constexpr uint32_t PRINTER_STATUS_OFFLINE = 0x80;
constexpr uint32_t PRINTER_STATUS_PRINTING = 0x400;

// SetPrinter commands (level 0).
constexpr uint32_t PRINTER_CONTROL_PAUSE = 1;
constexpr uint32_t PRINTER_CONTROL_RESUME = 2;
constexpr uint32_t PRINTER_CONTROL_PURGE = 3;
constexpr uint32_t PRINTER_CONTROL_SET_STATUS = 4;

// EnumPrinters flags.
constexpr uint32_t PRINTER_ENUM_DEFAULT = 0x1;
constexpr uint32_t PRINTER_ENUM_LOCAL = 0x2;
constexpr uint32_t PRINTER_ENUM_CONNECTIONS = 0x4;
constexpr uint32_t PRINTER_ENUM_NAME = 0x8;

// Job status bits.
constexpr uint32_t JOB_STATUS_PAUSED = 0x1;
constexpr uint32_t JOB_STATUS_ERROR = 0x2;
constexpr uint32_t JOB_STATUS_DELETING = 0x4;
constexpr uint32_t JOB_STATUS_SPOOLING = 0x8;
constexpr uint32_t JOB_STATUS_PRINTING = 0x10;
constexpr uint32_t JOB_STATUS_OFFLINE = 0x20;
constexpr uint32_t JOB_STATUS_PAPEROUT = 0x40;
constexpr uint32_t JOB_STATUS_PRINTED = 0x80;
constexpr uint32_t JOB_STATUS_DELETED = 0x100;
constexpr uint32_t JOB_STATUS_BLOCKED_DEVQ = 0x200;
constexpr uint32_t JOB_STATUS_USER_INTERVENTION = 0x400;
constexpr uint32_t JOB_STATUS_RESTART = 0x800;

// SetJob commands.
constexpr uint32_t JOB_CONTROL_PAUSE = 1;
constexpr uint32_t JOB_CONTROL_RESUME = 2;
constexpr uint32_t JOB_CONTROL_CANCEL = 3;
constexpr uint32_t JOB_CONTROL_RESTART = 4;
constexpr uint32_t JOB_CONTROL_DELETE = 5;

// A job record's Position that SetJob leaves as it is.
constexpr uint32_t JOB_POSITION_UNSPECIFIED = 0;

// Job and printer priorities.
constexpr uint32_t MIN_PRIORITY = 1;
constexpr uint32_t MAX_PRIORITY = 99;
constexpr uint32_t DEF_PRIORITY = 1;

// Names the spooler knows from the start.
inline constexpr const char* kPrintProcessor = "WinPrint";
inline constexpr const char* kDatatypeRaw = "RAW";
inline constexpr const char* kDatatypeEmf = "NT EMF 1.003";
inline constexpr const char* kDatatypeEmfShort = "NT EMF";

// ------------------------------------------------------------ device mode

// DEVMODE (ANSI), the public fields up to dmDisplayFrequency, plus the
// driver's private bytes. Texts hold at most 31 characters.
struct DevMode {
    std::string dmDeviceName;  // 32 characters in the record
    uint16_t dmSpecVersion = 0x0401;
    uint16_t dmDriverVersion = 0;
    uint16_t dmSize = 156;  // size of the public part of an ANSI DEVMODE
    uint16_t dmDriverExtra = 0;
    uint32_t dmFields = 0;
    int16_t dmOrientation = 0;   // 1 portrait, 2 landscape
    int16_t dmPaperSize = 0;     // paper code (9 = A4, 1 = Letter)
    int16_t dmPaperLength = 0;   // tenths of a millimetre
    int16_t dmPaperWidth = 0;    // tenths of a millimetre
    int16_t dmScale = 0;
    int16_t dmCopies = 0;
    int16_t dmDefaultSource = 0;
    int16_t dmPrintQuality = 0;  // dots per inch, or a negative quality code
    int16_t dmColor = 0;
    int16_t dmDuplex = 0;
    int16_t dmYResolution = 0;
    int16_t dmTTOption = 0;
    int16_t dmCollate = 0;
    std::string dmFormName;  // 32 characters in the record
    uint16_t dmLogPixels = 0;
    uint32_t dmBitsPerPel = 0;
    uint32_t dmPelsWidth = 0;
    uint32_t dmPelsHeight = 0;
    uint32_t dmNup = 0;  // shared with dmDisplayFlags
    uint32_t dmDisplayFrequency = 0;
    std::vector<uint8_t> driver_extra;  // dmDriverExtra bytes

    bool operator==(const DevMode&) const = default;

    // The ANSI record: 156 bytes of public fields (the first 124 as listed
    // above, the rest zero) followed by the driver's bytes.
    std::vector<uint8_t> to_ansi_bytes() const;
    // The wide-character record (DEVMODEW, 220 bytes) used in spool files;
    // its texts spell no "EMF" (see the spool file layout above).
    std::vector<uint8_t> to_wide_bytes() const;
    // Reads an ANSI record (at least 124 bytes); nullopt when too short.
    static std::optional<DevMode> from_ansi_bytes(std::span<const uint8_t> bytes);
};

// dmFields bits.
constexpr uint32_t DM_ORIENTATION = 0x1;
constexpr uint32_t DM_PAPERSIZE = 0x2;
constexpr uint32_t DM_PAPERLENGTH = 0x4;
constexpr uint32_t DM_PAPERWIDTH = 0x8;
constexpr uint32_t DM_SCALE = 0x10;
constexpr uint32_t DM_COPIES = 0x100;
constexpr uint32_t DM_DEFAULTSOURCE = 0x200;
constexpr uint32_t DM_PRINTQUALITY = 0x400;
constexpr uint32_t DM_COLOR = 0x800;
constexpr uint32_t DM_DUPLEX = 0x1000;
constexpr uint32_t DM_YRESOLUTION = 0x2000;
constexpr uint32_t DM_TTOPTION = 0x4000;
constexpr uint32_t DM_COLLATE = 0x8000;
constexpr uint32_t DM_FORMNAME = 0x10000;

// The default device mode of a new printer: A4 portrait, 600 dpi, one copy.
DevMode default_devmode(std::string_view printer_name);

// ---------------------------------------------------------------- records

// PRINTER_INFO_2. Empty texts stand for null pointers.
struct PrinterInfo2 {
    std::string pServerName{};   // "" for a local printer, "\\SERVER" for a connection
    std::string pPrinterName{};
    std::string pShareName{};
    std::string pPortName{};
    std::string pDriverName{};
    std::string pComment{};
    std::string pLocation{};
    std::optional<DevMode> pDevMode{};  // nullopt = no device mode
    std::string pSepFile{};
    std::string pPrintProcessor{};
    std::string pDatatype{};
    std::string pParameters{};
    uint32_t Attributes = 0;
    uint32_t Priority = 0;
    uint32_t DefaultPriority = 0;
    uint32_t StartTime = 0;  // minutes after midnight UTC
    uint32_t UntilTime = 0;  // minutes after midnight UTC
    uint32_t Status = 0;
    uint32_t cJobs = 0;
    uint32_t AveragePPM = 0;
};

// JOB_INFO_1.
struct JobInfo1 {
    uint32_t JobId = 0;
    std::string pPrinterName{};
    std::string pMachineName{};
    std::string pUserName{};
    std::string pDocument{};
    std::string pDatatype{};
    std::string pStatus{};  // the spooler's own status text ("" = none)
    uint32_t Status = 0;
    uint32_t Priority = 0;
    uint32_t Position = 0;  // 1 = head of the queue
    uint32_t TotalPages = 0;
    uint32_t PagesPrinted = 0;
    platform::core::SystemTime Submitted{};  // UTC, to the millisecond
};

// JOB_INFO_2.
struct JobInfo2 {
    uint32_t JobId = 0;
    std::string pPrinterName{};
    std::string pMachineName{};
    std::string pUserName{};
    std::string pDocument{};
    std::string pNotifyName{};
    std::string pDatatype{};
    std::string pPrintProcessor{};
    std::string pParameters{};
    std::string pDriverName{};
    std::optional<DevMode> pDevMode{};
    std::string pStatus{};
    uint32_t Status = 0;
    uint32_t Priority = 0;
    uint32_t Position = 0;
    uint32_t StartTime = 0;
    uint32_t UntilTime = 0;
    uint32_t TotalPages = 0;
    uint32_t Size = 0;  // bytes of spool data
    platform::core::SystemTime Submitted{};  // UTC, to the millisecond
    uint32_t Time = 0;  // seconds since printing began
    uint32_t PagesPrinted = 0;
};

// PRINTER_DEFAULTS.
struct PrinterDefaults {
    std::string pDatatype{};
    std::optional<DevMode> pDevMode{};
    uint32_t DesiredAccess = 0;  // 0 = PRINTER_ACCESS_USE
};

// An open printer; 0 is no handle. Handles belong to the process.
using PrinterHandle = std::uintptr_t;

// ----------------------------------------------------------- spooler calls
//
// Variable-size reads follow the two-call rule: with `cbBuf` smaller than
// the record's size (0 on the first call) the call fails with
// ERROR_INSUFFICIENT_BUFFER (122) and `*pcbNeeded` gets the size in bytes
// that the record takes in the Win32 (32-bit ANSI) layout; a second call with
// at least that size fills the typed record. The output is written only on
// success.

// OpenPrinter. `defaults` nullptr = use access. A printer name may be a
// local printer, a connection ("\\SERVER\name") or "\\THISCOMPUTER\name".
// Errors: ERROR_INVALID_PRINTER_NAME (unknown or empty name),
// ERROR_ACCESS_DENIED (administer or delete access asked by a user who may
// not change the machine).
bool OpenPrinter(std::string_view pPrinterName, PrinterHandle* phPrinter,
                 const PrinterDefaults* pDefault = nullptr);
bool ClosePrinter(PrinterHandle hPrinter);

// GetPrinter, level 2 only (ERROR_INVALID_LEVEL otherwise). Attributes carry
// PRINTER_ATTRIBUTE_DEFAULT when the printer is the default printer; cJobs
// is the number of jobs in the queue.
bool GetPrinter(PrinterHandle hPrinter, uint32_t Level, PrinterInfo2* pPrinter, uint32_t cbBuf,
                uint32_t* pcbNeeded);

// SetPrinter.
//  - Level 0, pPrinter nullptr: Command 1 pause, 2 resume, 3 purge (every job
//    deleted), 4 set status (the new status is `Status`, the value the Win32
//    call's data points to). Needs administer access.
//  - Level 2, Command 0: changes the printer from the record (name, share,
//    port, driver, comment, location, separator file, print processor, data
//    type, parameters, attributes, priorities, start and until time, device
//    mode; Status, cJobs and AveragePPM are ignored). Ports, drivers, print
//    processors and data types must exist. Needs administer access.
bool SetPrinter(PrinterHandle hPrinter, uint32_t Level, const PrinterInfo2* pPrinter, uint32_t Command,
                uint32_t Status = 0);

// EnumPrinters, level 2. Flags: PRINTER_ENUM_LOCAL (local printers),
// PRINTER_ENUM_CONNECTIONS (connections), PRINTER_ENUM_DEFAULT (the default
// printer only), PRINTER_ENUM_NAME with an empty or local-server `Name` (as
// LOCAL). Printers come in name order. No printer gives success with
// *pcbNeeded 0 and *pcReturned 0.
bool EnumPrinters(uint32_t Flags, std::string_view Name, uint32_t Level, std::vector<PrinterInfo2>* pPrinterEnum,
                  uint32_t cbBuf, uint32_t* pcbNeeded, uint32_t* pcReturned);

// EnumJobs, levels 1 and 2: the jobs at queue positions FirstJob (0 = the
// head) to FirstJob + NoJobs - 1, in queue order. No such job gives success
// with *pcbNeeded 0 and *pcReturned 0.
bool EnumJobs(PrinterHandle hPrinter, uint32_t FirstJob, uint32_t NoJobs, uint32_t Level,
              std::vector<JobInfo1>* pJob, uint32_t cbBuf, uint32_t* pcbNeeded, uint32_t* pcReturned);
bool EnumJobs(PrinterHandle hPrinter, uint32_t FirstJob, uint32_t NoJobs, uint32_t Level,
              std::vector<JobInfo2>* pJob, uint32_t cbBuf, uint32_t* pcbNeeded, uint32_t* pcReturned);

// GetJob, level 1 (JobInfo1) or level 2 (JobInfo2); ERROR_INVALID_PARAMETER
// for a job id that is not in this printer's queue.
bool GetJob(PrinterHandle hPrinter, uint32_t JobId, uint32_t Level, JobInfo1* pJob, uint32_t cbBuf,
            uint32_t* pcbNeeded);
bool GetJob(PrinterHandle hPrinter, uint32_t JobId, uint32_t Level, JobInfo2* pJob, uint32_t cbBuf,
            uint32_t* pcbNeeded);

// SetJob.
//  - Level 0, pJob nullptr, Command 1 pause, 2 resume, 3 cancel, 4 restart,
//    5 delete (cancel and delete remove the job and its spool file).
//  - Level 1, Command 0: sets document, owner, data type, status text,
//    priority and position from the record (other fields are ignored).
//    Position 0 leaves the job in its place; one beyond the number of jobs is
//    refused with ERROR_INVALID_PARAMETER and changes nothing; a valid one
//    moves the job and shifts the jobs between.
// Controlling another user's job needs administer rights.
bool SetJob(PrinterHandle hPrinter, uint32_t JobId, uint32_t Level, const JobInfo1* pJob, uint32_t Command);

// AddPrinter, level 2. `pName` is the server ("" = this machine). Needs
// pPrinterName, pPortName, pDriverName, pPrintProcessor; an empty pDatatype
// becomes "RAW". Attributes get PRINTER_ATTRIBUTE_LOCAL. Returns an open
// handle with full access, 0 on failure: ERROR_PRINTER_ALREADY_EXISTS,
// ERROR_INVALID_PRINTER_NAME (empty, or holding '\', ',' or '"'),
// ERROR_UNKNOWN_PORT, ERROR_UNKNOWN_PRINTER_DRIVER,
// ERROR_UNKNOWN_PRINTPROCESSOR, ERROR_INVALID_DATATYPE,
// ERROR_INVALID_PRIORITY, ERROR_ACCESS_DENIED, RPC_S_SERVER_UNAVAILABLE for
// another server. The first printer of the machine becomes the default.
PrinterHandle AddPrinter(std::string_view pName, uint32_t Level, const PrinterInfo2& pPrinter);

// DeletePrinter: needs a handle opened with delete access (PRINTER_ALL_ACCESS).
// The printer's jobs and their spool files go with it; the handle stays to
// be closed (every other call on it fails with ERROR_PRINTER_DELETED).
bool DeletePrinter(PrinterHandle hPrinter);

// Connections to printers on other servers ("\\SERVER\name"); they are
// listed by PRINTER_ENUM_CONNECTIONS with the network attribute and their
// server name. The store keeps them like local printers.
bool AddPrinterConnection(std::string_view pName);
bool DeletePrinterConnection(std::string_view pName);

// GetDefaultPrinter: `*pcchBuffer` is the caller's buffer in characters
// (terminating zero included). Too small: ERROR_INSUFFICIENT_BUFFER and the
// size needed in *pcchBuffer. No default printer: ERROR_FILE_NOT_FOUND.
bool GetDefaultPrinter(std::string* pszBuffer, uint32_t* pcchBuffer);
// SetDefaultPrinter: the printer must exist (ERROR_INVALID_PRINTER_NAME).
// Writes the "Windows" "device" entry of win.ini ("name,winspool,port").
bool SetDefaultPrinter(std::string_view pszPrinter);

// PrinterProperties: shows the printer's properties window through the
// installed hook (nothing to show without one: success). The hook returns
// false when the user cancelled.
bool PrinterProperties(uint32_t hWnd, PrinterHandle hPrinter);
using PropertiesHook = std::function<bool(uint32_t hwnd, const PrinterInfo2& printer)>;
void set_printer_properties_hook(PropertiesHook hook);  // nullptr removes it

// The add-printer wizard (`rundll32 shell32.dll,SHHelpShortcuts_RunDLL
// AddPrinter`): shows its window through the installed hook (nothing to show
// without one: success). ERROR_SUCCESS, or ERROR_CANCELLED when the hook
// returns false (the user cancelled).
uint32_t AddPrinterWizard();
using AddPrinterWizardHook = std::function<bool()>;
void set_add_printer_wizard_hook(AddPrinterWizardHook hook);  // nullptr removes it

// ------------------------------------------------------ writing a job

// StartDocPrinter level 1 (DOC_INFO_1) on an open printer: creates the job
// (status "spooling") and returns its id, 0 on failure. WritePrinter appends
// raw data to the spool file; EndDocPrinter completes the job; AbortPrinter
// deletes it.
struct DocInfo1 {
    std::string pDocName{};
    std::string pOutputFile{};
    std::string pDatatype{};  // "" = the printer's data type
};
uint32_t StartDocPrinter(PrinterHandle hPrinter, uint32_t Level, const DocInfo1& pDocInfo);
bool StartPagePrinter(PrinterHandle hPrinter);
bool WritePrinter(PrinterHandle hPrinter, const void* pBuf, uint32_t cbBuf, uint32_t* pcWritten);
bool EndPagePrinter(PrinterHandle hPrinter);
bool EndDocPrinter(PrinterHandle hPrinter);
bool AbortPrinter(PrinterHandle hPrinter);

// An EMF job as an application printing through GDI makes it.
struct JobSubmission {
    std::string printer{};      // printer name
    std::string document{};     // document name
    std::string user{};         // owner; "" = the current user
    std::string machine{};      // sending computer; "" = "\\" + computer name
    std::string notify_name{};  // "" = the owner
    std::string datatype{};     // "" = "NT EMF 1.003"
    std::string output_file{};  // DOC_INFO pOutputFile ("" = none)
    std::optional<DevMode> devmode{};  // nullopt = the printer's device mode
};

// A job being written. From start() until finish() the job's status carries
// JOB_STATUS_SPOOLING (0x8) and its TotalPages and Size grow page by page.
// Destroying an unfinished writer deletes the job.
//
// The spooler knows which process writes a job (here and through
// StartDocPrinter). When that process ends without finishing the job
// (killed, or crashed), the job is removed at the next look at its queue
// (EnumJobs, GetPrinter, printer_jobs), with a warning in the event log, as
// Windows removes a job whose client went away. A job still being written
// by a running process is left alone.
class EmfJobWriter {
public:
    ~EmfJobWriter();
    EmfJobWriter(const EmfJobWriter&) = delete;
    EmfJobWriter& operator=(const EmfJobWriter&) = delete;

    // Creates the job and writes the leading part of its spool file.
    // nullptr on failure; the reason is in `error` (and the last error).
    static std::unique_ptr<EmfJobWriter> start(const JobSubmission& job, uint32_t* error = nullptr);

    uint32_t job_id() const;
    std::string spool_file() const;  // Windows path of the .SPL file

    // Appends one page: an EMF starting with EMR_HEADER (type 1) whose nBytes
    // (offset 48) lies within the blob; the page is nBytes long. False with
    // ERROR_INVALID_DATA for anything else, ERROR_PRINT_CANCELLED when the
    // job was deleted meanwhile.
    bool add_page(std::span<const uint8_t> emf);
    // Completes the job: the spooling bit goes.
    bool finish();
    // Deletes the job and its file.
    void abort();
    uint32_t last_error() const;

    struct State;

private:
    explicit EmfJobWriter(std::unique_ptr<State> s);
    std::unique_ptr<State> s_;
};

// Writes all pages as one job; the job id, or 0 on failure (reason in
// *error and the last error).
uint32_t submit_emf_job(const JobSubmission& job, const std::vector<std::vector<uint8_t>>& pages,
                        uint32_t* error = nullptr);

// ------------------------------------------------------ claims on jobs
//
// Not calls of the Win32 spooler but the stand-in's own, for programs that
// take jobs from a held queue and must never both work on one. A process
// claims a job before it works on it; the claim is the process's (all its
// threads) until it releases it, the job leaves the queue, or the process
// ends: the claim of a process that no longer runs, killed or not, is free.
// A claim carries a note of its holder's (what it has made for the job so
// far); a process that takes over the claim of one that ended gets that
// note, so that it can clear up after it.

//
// A holder that puts the job's result under its final name first records
// that file, as it is before the move (RecordJobFiling): a later holder
// that finds the very same file there knows the move was made. The record
// stays with the job until it leaves the queue or a holder records again.
// The holder notes with it what went out for the job, each the moment it
// was taken: the paper copy (RecordJobPrinted, the moment the spooler took
// it; also before any file is recorded) and the mail (RecordJobMailed, the
// moment the mail server accepted it). A later holder sends neither again:
// these notes stay with the record when a holder records another file or
// drops its file, until the job leaves the queue.

// A file as a holder moved it: where to, its size and its identity; and
// what went out for the job.
struct JobFiling {
    std::string path;  // "" when no file is recorded (only what went out)
    int64_t size = 0;
    uint64_t device = 0;
    uint64_t inode = 0;
    bool mailed = false;   // the job's mail was sent
    bool printed = false;  // the job's paper copy was printed
};

// What the holder of a claim is doing with the job, as it says when it
// claims the job or renews its claim. A holder that ends while converting
// the job counts against the job (see JobMark); one that ends at another
// step (a service stopped while it files or mails the job) does not.
enum class JobStep : uint32_t { preparing = 0, converting = 1, filing = 2 };

struct JobClaim {
    bool claimed = false;   // the calling process holds the claim now
    uint32_t holder = 0;    // otherwise: the running process that holds it
    uint32_t left_by = 0;   // a holder that ended without releasing it (0: none)
    std::string left_note;  // that holder's note
    JobStep left_step = JobStep::preparing;  // and its step when it ended
    // With the claim: the job's filing record, when its writer ran the
    // program the calling process runs (a record of any other program is
    // not given).
    std::optional<JobFiling> filed;
};

// ClaimJob: takes the claim on a queued job for the calling process, or
// renews it with a new note and step when the process holds it already. A
// holder whose conversion of the job ended (its step goes from converting
// to another) ends the job's row of ended holders. The rights
// are those of job control (SetJob): the job's owner, an administrator, or
// a handle opened to administer the printer. False with
// ERROR_INVALID_PARAMETER when the job is not in the printer's queue,
// ERROR_ACCESS_DENIED without the rights, ERROR_BUSY when another running
// process holds it (`claim->holder`).
bool ClaimJob(PrinterHandle hPrinter, uint32_t JobId, std::string_view note, JobClaim* claim,
              JobStep step = JobStep::preparing);
// RecordJobFiling: records the file the calling process, holding the
// claim, is about to move to its final name (nullptr drops the file from
// the record); what went out for the job stays noted (a record of another
// program or account is replaced whole). False with ERROR_ACCESS_DENIED
// when the process does not hold the claim.
bool RecordJobFiling(PrinterHandle hPrinter, uint32_t JobId, const JobFiling* filing);
// RecordJobMailed: notes with the job's filing record, by the process
// holding the claim, that the job's mail was sent. False with
// ERROR_ACCESS_DENIED when the process does not hold the claim,
// ERROR_INVALID_PARAMETER when the job has no filing record.
bool RecordJobMailed(PrinterHandle hPrinter, uint32_t JobId);
// RecordJobPrinted: notes with the job's filing record, by the process
// holding the claim, that the job's paper copy was printed; a job without
// a record gets one that records no file. False with ERROR_ACCESS_DENIED
// when the process does not hold the claim.
bool RecordJobPrinted(PrinterHandle hPrinter, uint32_t JobId);
// ReleaseJob: gives up the calling process's claim on the job (success when
// it holds none).
bool ReleaseJob(PrinterHandle hPrinter, uint32_t JobId);

// A job's marks: what the processes working on it learned that should keep
// them from trying it again until it changes, and what they told about it.
// They are kept beside the claims, so they outlive the processes that found
// them. A job changes when it is restarted by a process that does not hold
// its claim, when its printer is resumed, or when its spool file is written
// anew (another file, size or time of last change); each clears the marks.
struct JobMark {
    // Holders in a row that ended while converting the job (killed or
    // crashed), the one whose claim is still there counted; a holder that
    // gives the claim up, or whose conversion ended, ends the row.
    uint32_t ended_runs = 0;
    std::string damage;  // why its data was found damaged ("" when it was not)
    // The job's result did not fit the folder it was to be put in: that
    // folder's file system (device), the bytes free there just after, and
    // the result's size.
    struct NoRoom {
        uint64_t device = 0;
        uint64_t free = 0;
        uint64_t needed = 0;
        bool operator==(const NoRoom&) const = default;
    };
    std::optional<NoRoom> no_room;
};
// GetJobMark: the job's marks (none when it changed since). False with
// ERROR_INVALID_PARAMETER when the job is not in the printer's queue.
bool GetJobMark(PrinterHandle hPrinter, uint32_t JobId, JobMark* mark);
// MarkJobDamaged: notes that the job's data was found damaged, and why; ""
// drops that note.
bool MarkJobDamaged(PrinterHandle hPrinter, uint32_t JobId, std::string_view cause);
// MarkJobNoRoom: notes that the job's result did not fit the folder it was
// to be put in (see JobMark::NoRoom); nullptr drops that note.
bool MarkJobNoRoom(PrinterHandle hPrinter, uint32_t JobId, const JobMark::NoRoom* room);
// NoteJobTold: notes with the job's marks that `cause` (a text saying why
// the job is kept) was told about it, so that of all the processes that
// meet the job only the first tells it, once until the job changes.
// `*first` is true for the call that noted it now, and so is to tell it;
// false when it was told before. Noting takes the rights of job control,
// as marking a job damaged does (ERROR_ACCESS_DENIED without them).
bool NoteJobTold(PrinterHandle hPrinter, uint32_t JobId, std::string_view cause, bool* first);

// ------------------------------------------------------ spool files

// "<id, zero-padded to at least five digits>.SPL" (00042.SPL, 123456.SPL).
std::string spool_file_name(uint32_t job_id);
// The spooler's default spool folder (Windows path, no trailing '\').
std::string default_spool_directory();
// The printer's spool folder (SpoolDirectory of its Printers key, else the
// default), Windows path with no trailing '\'.
std::string printer_spool_directory(std::string_view printer);
// The spool file of a queued job ("" when the job is unknown).
std::string job_spool_file(std::string_view printer, uint32_t job_id);

// Where each page's EMF lies in the spool file, as the spooler wrote it.
struct SpoolPage {
    uint64_t offset = 0;  // byte offset of the page's EMR_HEADER record
    uint32_t size = 0;    // the EMF's nBytes
};
std::vector<SpoolPage> job_pages(std::string_view printer, uint32_t job_id);

// The status text of job status bits as the spooler shows them ("Paused",
// "Error", "User Intervention Required" replace; "Offline", "Paper Out",
// "Deleting...", "Spooling...", "Printing...", "Restarting...", "Printed",
// "Deleted", "Cannot Print" are appended with " - ").
std::string job_status_text(uint32_t status);

// --------------------------------------------------- drivers, ports, INF

struct DriverInfo {
    std::string name{};         // model name, e.g. "Nuvexa Postscript Printer"
    std::string environment{};  // "Windows x64"
    std::string inf_path{};     // Windows path of the INF it came from
    std::string default_datatype{};
    std::string description{};
};

// Installs the printer drivers of an INF file of our format (see
// platform/spooler/inf/). `model` "" installs every model of the file, else
// only that model (compared without regard to case). Returns
// ERROR_SUCCESS, ERROR_FILE_NOT_FOUND (no such file), ERROR_INVALID_DATA
// (not an INF of ours) or ERROR_UNKNOWN_PRINTER_DRIVER (model not in it).
uint32_t install_inf(std::string_view inf_path, std::string_view model = "");
// The models an INF file offers (empty when it cannot be read).
std::vector<std::string> inf_models(std::string_view inf_path);

std::vector<DriverInfo> installed_drivers();
bool driver_installed(std::string_view name);
// Removes a driver no printer uses (ERROR_PRINTER_DRIVER_IN_USE otherwise).
uint32_t delete_driver(std::string_view name);

// Ports: "LPT1:", "LPT2:", "LPT3:", "COM1:" .. "COM4:", "FILE:" exist from
// the start. Names compare without regard to case.
std::vector<std::string> ports();
uint32_t add_port(std::string_view name);

std::vector<std::string> print_processors();                          // {"WinPrint"}
std::vector<std::string> datatypes(std::string_view print_processor);  // RAW, NT EMF 1.003, NT EMF

// The texts of the shipped INF files (nuvexa.inf, oxbrine.inf) by file name,
// "" for another name.
std::string shipped_inf(std::string_view file_name);

// The INF install command (platform::system::kInfInstallCommand, registered
// under HKCR\inffile\shell\install\command\ by `winhost setup`) installs
// every driver of the INF file it is given, through install_inf.

// ------------------------------------------------- printer set-up commands

// Carries out `rundll32 printui.dll,PrintUIEntry <tail>`; `tail` is the raw
// command-line text after the entry name. Names are quoted with '"'; a name
// that itself holds '"' is refused. Returns ERROR_SUCCESS or a Win32 error.
//   /if /f <inf> /r <port> /m <model> [/b <name>]   add a printer from an INF
//                                                    (named after the model)
//   /Xs /n <printer> <setting> <value> ...           status pause|resume|purge,
//        attributes +name|-name ..., Datatype <type>, PrintProcessor <name>,
//        PortName <port>
//   /p /n <printer>                                  properties (PrinterProperties)
//   /k /n <printer>                                  print a one-page test job
//   /ii /f <inf>                                     the add-printer wizard's INF
//                                                    road: installs the INF's drivers
//   /q, /Gw                                          accepted
uint32_t PrintUIEntry(std::string_view tail);
// The same for arguments already split by the command runner (quotes
// removed); an argument holding '"' is refused.
uint32_t PrintUIEntry(const std::vector<std::string>& args);

// Hands `rundll32 printui.dll,PrintUIEntry ...`, the add-printer wizard and
// the INF install program to the spooler in the command runner. Runs by itself in every program
// that links platform_spooler; calling it again does no harm.
void register_commands();

// ------------------------------------------------------- conveniences

// The printer's level-2 record (nullopt when it does not exist).
std::optional<PrinterInfo2> printer_info(std::string_view printer);
// The printer's jobs, level 2, in queue order (empty when it does not exist).
std::vector<JobInfo2> printer_jobs(std::string_view printer);
// Names of all printers (local and connections), in name order.
std::vector<std::string> printer_names();

// Makes sure the store exists with its standard ports, print processor and
// data types and that win.ini's "PrinterPorts" section matches the printers.
// Every call above does this itself; `winhost setup` calls it too.
bool ensure_store();

// Drops this process's connection to the store and its open handles (tests
// switching machines; the store follows the machine folder by itself).
void close_store();

}  // namespace platform::spooler
