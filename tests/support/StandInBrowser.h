// The stand-in browser (tools/browser_standin) copied below a folder with blanks in
// its name, with the environment that makes it record each start.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "support/TestSupport.h"

namespace TestSupport {

class StandInBrowser {
public:
    StandInBrowser();
    ~StandInBrowser();
    StandInBrowser(const StandInBrowser&) = delete;
    StandInBrowser& operator=(const StandInBrowser&) = delete;

    const std::string& Exe() const { return m_exe; }
    std::string Record() const { return m_dir.File("record.txt"); }
    // The arguments of the last start (argv[0] first), once it has written them (up to
    // 10 s); empty when it did not start.
    std::vector<std::string> Arguments();

private:
    TempDir m_dir;
    std::string m_eventName;
    HANDLE m_done;
    std::string m_exe;
};

}  // namespace TestSupport
