// Helper program for the foundation tests, started by them as a second process.
//   mutex-hold NAME READY RELEASE   lock the named Win32Mutex, set event READY, wait
//                                   (at most 30 s) for event RELEASE, unlock, exit 0
//   thread-throw LOG ex|std         log to the file LOG, run a thread whose Process throws
#include <windows.h>

#include <cstring>
#include <stdexcept>

#include "Shared/Ex/Exception.h"
#include "Shared/Ex/Logger.h"
#include "Shared/SimpleThread.h"
#include "Shared/Sync/Win32Mutex.h"

namespace {

int HoldMutex(const char* name, const char* ready, const char* release) {
    HANDLE readyEvent = OpenEventA(EVENT_MODIFY_STATE, FALSE, ready);
    HANDLE releaseEvent = OpenEventA(SYNCHRONIZE, FALSE, release);
    if (!readyEvent || !releaseEvent) return 10;
    Win32Mutex mutex(name);
    Win32MutexLock hold(mutex);
    SetEvent(readyEvent);
    return WaitForSingleObject(releaseEvent, 30000) == WAIT_OBJECT_0 ? 0 : 11;
}

class Thrower : public SimpleThread {
public:
    explicit Thrower(bool standard) : m_standard(standard) {}
    uint32_t Process(void*) override {
        if (m_standard) throw std::runtime_error("worker failed");
        throw Win32::Win32Exception("ReadFile", ERROR_HANDLE_EOF, nullptr);
    }
    void Stop() override {}

private:
    bool m_standard;
};

int ThrowFromThread(const char* log, bool standard) {
    Ex::FileLogger logger(log, 1000000);
    Ex::ScopedLogger scoped(&logger);
    Thrower thread(standard);
    if (!thread.Start()) return 20;
    thread.Join();
    return 0;   // only reached when the exception did not end the process
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 5 && strcmp(argv[1], "mutex-hold") == 0) return HoldMutex(argv[2], argv[3], argv[4]);
    if (argc == 4 && strcmp(argv[1], "thread-throw") == 0) return ThrowFromThread(argv[2], strcmp(argv[3], "std") == 0);
    return 2;
}
