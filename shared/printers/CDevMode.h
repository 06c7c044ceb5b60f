// A read-only view of one device mode: the print settings (paper,
// orientation, resolution and the like) that a printer or a job carries.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform::spooler {
struct DevMode;
}

class CDevMode {
public:
    // The public part of the device mode that is kept: everything up to and
    // including the display frequency.
    static constexpr size_t kRecordSize = 124;

    CDevMode() = default;

    int32_t BitsPerPel() const { return BitsPerPel_; }
    int16_t Collate() const { return Collate_; }
    int16_t Color() const { return Color_; }
    int16_t Copies() const { return Copies_; }
    int16_t DefaultSource() const { return DefaultSource_; }
    const std::string& DeviceName() const { return DeviceName_; }
    int32_t DisplayFrequency() const { return DisplayFrequency_; }
    int16_t DriverVersion() const { return DriverVersion_; }
    int16_t Duplex() const { return Duplex_; }
    int32_t Fields() const { return Fields_; }
    const std::string& FormName() const { return FormName_; }
    int16_t LogPixels() const { return LogPixels_; }
    int32_t NUP() const { return NUP_; }
    int16_t Orientation() const { return Orientation_; }
    int16_t PaperLength() const { return PaperLength_; }
    int16_t PaperSize() const { return PaperSize_; }
    int16_t PaperWidth() const { return PaperWidth_; }
    int32_t PelsHeight() const { return PelsHeight_; }
    int32_t PelsWidth() const { return PelsWidth_; }
    int16_t PrintQuality() const { return PrintQuality_; }
    int16_t ScaleFactor() const { return ScaleFactor_; }
    int16_t SpecVersion() const { return SpecVersion_; }
    int16_t TTOption() const { return TTOption_; }
    int16_t YResolution() const { return YResolution_; }

    // Reserved to the printer classes: fills the object from a device mode
    // the spooler handed out. Only the record's own length (dmSize) is read,
    // at most the kept part; fields lying beyond it stay zero. A null record
    // leaves the object as it is.
    void LoadFromAddress(const platform::spooler::DevMode* record);

private:
    std::string DeviceName_;
    int16_t SpecVersion_ = 0;
    int16_t DriverVersion_ = 0;
    int32_t Fields_ = 0;
    int16_t Orientation_ = 0;
    int16_t PaperSize_ = 0;
    int16_t PaperLength_ = 0;
    int16_t PaperWidth_ = 0;
    int16_t ScaleFactor_ = 0;
    int16_t Copies_ = 0;
    int16_t DefaultSource_ = 0;
    int16_t PrintQuality_ = 0;
    int16_t Color_ = 0;
    int16_t Duplex_ = 0;
    int16_t YResolution_ = 0;
    int16_t TTOption_ = 0;
    int16_t Collate_ = 0;
    std::string FormName_;
    int16_t LogPixels_ = 0;
    int32_t BitsPerPel_ = 0;
    int32_t PelsWidth_ = 0;
    int32_t PelsHeight_ = 0;
    int32_t NUP_ = 0;
    int32_t DisplayFrequency_ = 0;
};
