// One printer: its settings, status and status text, its default-printer
// state, the control of its queue and its job list. Every operation opens the
// printer by DeviceName and closes it again; reads return the snapshot of the
// last Refresh.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/spooler/spooler.h"
#include "shared/printers/CDevMode.h"
#include "shared/printers/CPrinterJobs.h"

class CPrinterInfo {
public:
    CPrinterInfo();

    // The printer name; writing it reads the printer and its job list.
    const std::string& DeviceName() const { return DeviceName_; }
    void DeviceName(const std::string& name);

    // True when this printer is the user's default printer (names compared
    // in upper case). Writing True makes it the default; False does nothing.
    bool IsDefault();
    void IsDefault(bool value);

    // The printer opens with administer access.
    bool CanAdminister() const;
    // The name as shown to a user: for a network printer "<name> on <server>".
    const std::string& DisplayName() const { return DisplayName_; }
    // The system error code of the last failed read of the printer record.
    uint32_t GetPrinterError() const { return GetPrinterError_; }
    bool IsPaused() const { return (rec_.Status & platform::spooler::PRINTER_STATUS_PAUSED) != 0; }
    bool IsShared() const { return (rec_.Attributes & platform::spooler::PRINTER_ATTRIBUTE_SHARED) != 0; }
    // The port name contains "FILE:" (same case only).
    bool IsToFile() const { return rec_.pPortName.find("FILE:") != std::string::npos; }
    bool IsLocal() const { return (rec_.Attributes & platform::spooler::PRINTER_ATTRIBUTE_LOCAL) != 0; }
    bool IsNetwork() const { return (rec_.Attributes & platform::spooler::PRINTER_ATTRIBUTE_NETWORK) != 0; }
    // The text of the last read error, else of the printer's status value.
    std::string StatusText() const;

    uint32_t Attributes() const { return rec_.Attributes; }
    uint32_t AveragePPM() const { return rec_.AveragePPM; }
    const std::string& comment() const { return rec_.pComment; }
    const std::string& datatype() const { return rec_.pDatatype; }
    uint32_t DefaultPriority() const { return rec_.DefaultPriority; }
    std::shared_ptr<CDevMode> DevMode() const { return DevMode_; }
    // Empty when the printer could not be read.
    const std::string& DriverName() const { return rec_.pDriverName; }
    std::shared_ptr<CPrinterJobs> Jobs() const { return Jobs_; }
    const std::string& Location() const { return rec_.pLocation; }
    const std::string& Parameters() const { return rec_.pParameters; }
    const std::string& PortName() const { return rec_.pPortName; }
    // The name as the spooler reports it.
    const std::string& printername() const { return rec_.pPrinterName; }
    const std::string& PrintProcessor() const { return rec_.pPrintProcessor; }
    uint32_t Priority() const { return rec_.Priority; }
    const std::string& SeparatorPageFile() const { return rec_.pSepFile; }
    const std::string& ServerName() const { return rec_.pServerName; }
    const std::string& ShareName() const { return rec_.pShareName; }
    uint32_t StartTime() const { return rec_.StartTime; }
    uint32_t Status() const { return rec_.Status; }
    uint32_t UntilTime() const { return rec_.UntilTime; }

    // Queue control; True when the spooler accepted the command. Each reads
    // the printer again afterwards (not when the printer would not open).
    bool ControlPause();
    bool ControlPurge();
    bool ControlResume();
    bool ControlOffline();

    // Reads the printer and its job list again.
    void Refresh();
    // Shows the system's printer properties dialog; returns when it closes.
    void ShowPropertiesDialog(uint32_t parent);
    // The name of the user's default printer ("" when there is none or it
    // cannot be told).
    std::string DefaultPrinterName();

    // The text of a printer status value: the status word for a single known
    // bit or 0, else the value in upper-case hexadecimal.
    static std::string StatusTextOf(uint32_t status);
    // The system's message text of an error code without its line end, or
    // "Error (<code>) not defined.".
    static std::string ApiErrorText(uint32_t code);

private:
    bool MakeDefault();
    void MakeDefault9x();
    void MakeDefaultNT(int32_t major_version);
    bool ControlPrinter(uint32_t command);
    bool SetPrinterStatus(uint32_t status);
    void BroadcastIniChange(uint32_t timeout_ms);

    std::string DeviceName_;
    platform::spooler::PrinterInfo2 rec_;  // the device mode is kept in DevMode_ only
    std::shared_ptr<CDevMode> DevMode_;
    std::shared_ptr<CPrinterJobs> Jobs_;
    std::string DisplayName_;
    uint32_t GetPrinterError_ = 0;
};
