// The help and web pages the user opens from the menus and the settings dialog:
// where each page's address comes from and how it is opened. Every address goes
// through the machine's launcher, which opens only web pages and the program's
// own help page. Portable.
#pragma once

#include <functional>
#include <string>

#include "client/accelerator/ManagerLinks.h"
#include "client/params/AcceleratorParams.h"
#include "ui/Request.h"

class HelpPages {
public:
    // Copies a field of the current parameters (under their lock); false without a record.
    using ReadAddress = std::function<bool(std::string AcceleratorParams::*field, std::string* address)>;
    using LogLine = std::function<void(const std::string& line)>;

    HelpPages(const ManagerSystemCalls& system, ReadAddress read, LogLine log);

    void Show(Ui::Page page);
    // An address of the user interface's own (the exclusion dialog's help); a failure is logged.
    void Open(const std::string& address);

private:
    const ManagerSystemCalls& m_system;
    ReadAddress m_read;
    LogLine m_log;
};
