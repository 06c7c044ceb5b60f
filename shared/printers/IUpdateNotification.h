// The interface through which the printer windows tell each other to redraw.
#pragma once

class IUpdateNotification {
public:
    virtual ~IUpdateNotification() = default;
    // Brings what the window shows up to date with the spooler.
    virtual void Update() {}
    // Rebuilds the window's list layout (its columns), then shows it again.
    virtual void Rebuild() {}
};
