#include "support/StandInBrowser.h"

#include <sstream>

namespace TestSupport {

StandInBrowser::StandInBrowser()
    : m_eventName(UniqueName("acc-browser-done")), m_done(CreateEventA(nullptr, FALSE, FALSE, m_eventName.c_str())) {
    std::string folder = m_dir.File("Program Files");
    CreateDirectoryA(folder.c_str(), nullptr);
    folder += "\\Stand In";
    CreateDirectoryA(folder.c_str(), nullptr);
    m_exe = folder + "\\browser.exe";
    CopyFileA((ExeFolder() + "\\browser_standin.exe").c_str(), m_exe.c_str(), FALSE);
    SetEnvironmentVariableA("ACC_BROWSER_RECORD", Record().c_str());
    SetEnvironmentVariableA("ACC_BROWSER_DONE", m_eventName.c_str());
}

StandInBrowser::~StandInBrowser() {
    SetEnvironmentVariableA("ACC_BROWSER_RECORD", nullptr);
    SetEnvironmentVariableA("ACC_BROWSER_DONE", nullptr);
    CloseHandle(m_done);
}

std::vector<std::string> StandInBrowser::Arguments() {
    std::vector<std::string> lines;
    // The event resets itself, so each signal serves one call; without one in ten seconds the list
    // is empty.
    if (WaitForSingleObject(m_done, 10000) != WAIT_OBJECT_0) return lines;
    std::istringstream in(ReadFileBytes(Record()));
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    DeleteFileA(Record().c_str());
    if (!lines.empty()) lines.erase(lines.begin());   // the raw command line
    return lines;
}

}  // namespace TestSupport
