/*
 * Tests whether a server can be reached by a plain TCP connect, and offers a help page when the
 * connect ends in WSAEACCES. RunFirewallProbe is the guarded entry: it checks the prompt limit and
 * logs what FirewallProbe lets through. FirewallProbe calls ShowFirewallHelp, which raises the
 * counter that the next run compares with the limit.
 */
#include "Shared/Comm/FirewallProbe.h"

#include <windows.h>

#include <atomic>
#include <cstdio>
#include <string>

#include "Shared/CUrl.h"
#include "Shared/Comm/CommExceptions.h"
#include "Shared/Comm/TcpSocket.h"
#include "Shared/Comm/WsaStartup.h"
#include "Shared/DataFolder.h"
#include "Shared/Sys/SystemCalls.h"

namespace {

const int kFirewallPromptString = 3644;   // IDS_FIREWALL_PROMPT of appres.dll
std::atomic<uint32_t> g_promptsShown{0};
std::atomic<uint32_t> g_promptLimit{2};

}  // namespace

void SetFirewallMaxDisplay(uint32_t limit) { g_promptLimit = limit; }
uint32_t GetFirewallMaxDisplay() { return g_promptLimit; }
uint32_t GetFirewallPromptCount() { return g_promptsShown; }
void ResetFirewallPromptCount() { g_promptsShown = 0; }

void RunFirewallProbe(const char* host, uint16_t port) {
    // With the limit at 2, counts 0 and 1 still probe and count 2 returns before any network call.
    // ShowFirewallHelp itself does not look at the limit.
    if (g_promptsShown >= g_promptLimit) return;
    try {
        FirewallProbe(host, port);
    } catch (const Ex::Exception& e) {
        e.LogNoThrow("Firewall check");
    }
}

void FirewallProbe(const char* host, uint16_t port) {
    try {
        // One start-up for the whole probe: the socket needs Winsock after the lookup's own guard ends.
        Comm::WsaStartup winsock;
        try {
            std::string address = Comm::TcpSocket::GetHostByName(host ? host : "");
            Comm::TcpSocket socket(address, port);
            socket.Connect();
        } catch (const Comm::CantConnectSocketException& e) {
            char context[256];
            snprintf(context, sizeof context, "Firewall Test Connect Failure %d", int(e.GetWsaError()));
            e.Log(context);
            if (e.GetWsaError() == WSAEACCES) ShowFirewallHelp();
        }
    }
    EX_PASS_ON("FirewallProbe")
}

void ShowFirewallHelp() {
    // Finds the DLL only if it is already loaded and adds no reference, so there is nothing to
    // free.
    HMODULE resources = GetModuleHandleA("appres.dll");
    if (!resources) return;
    char text[512] = {};
    if (Win32::LoadStringA(resources, kFirewallPromptString, text, sizeof text) <= 0 || !text[0]) return;
    // Counted before the answer is known, so a No uses up a prompt as well.
    ++g_promptsShown;
    if (Win32::MessageBoxA(nullptr, text, "Server Connection Error", MB_YESNO | MB_TOPMOST) != IDYES) return;
    // Beside the program, not the current folder: the current folder is whatever the launcher left.
    std::string address = "file:///" + GetModuleFolder() + "\\..\\help\\index.html#FWALL";
    CUrl url;
    url.Open(address.c_str());
}
