/*
 * Supplies the manager's table of system calls with small functions, most of them wrappers that
 * turn K4Utils status codes and output parameters into plain return values. RealSystemCalls hands
 * out one static table of pointers to them.
 */
#include <windows.h>

#include "Shared/Comm/FirewallProbe.h"
#include "client/accelerator/ManagerLinks.h"
#include "client/utils/K4Utils.h"

namespace {

bool LaunchUrl(const char* url) { return K4Utils::LaunchInternetExplorer(url); }

bool IsAdmin() { return K4Utils::IsAdmin(); }

std::string ModuleFolder() { return K4Utils::GetModuleFolder(); }

std::string LoadString(unsigned id) {
    std::string text;
    K4Utils::LoadAppResString(text, id);
    return text;
}

bool IsDialupConnected() { return K4Utils::GetDialupConnectionState() == K4Utils::kDialupConnected; }

std::string PrimaryDnsServer() { return K4Utils::GetPrimaryDnsServer(); }

// Only a definite "unreachable" gives false; any other answer counts as reachable.
bool MayReach(const char* host) { return K4Utils::IsDestinationReachable(host) != K4Utils::kUnreachable; }

bool DialupSpeedKbps(double& out) {
    double speed = 0;
    // A result of 0 is success; on failure the caller's out keeps its value.
    if (K4Utils::GetConnectionSpeedKbps(speed) != 0) return false;
    out = speed;
    return true;
}

std::string ActiveConnection() {
    std::string name;
    K4Utils::GetActiveConnectoid(name);
    return name;
}

uint32_t TickCount() { return GetTickCount(); }

void QuitLoop(int code) { PostQuitMessage(code); }

void ProbeFirewall(const char* host, uint16_t port) { RunFirewallProbe(host, port); }

}  // namespace

const ManagerSystemCalls& RealSystemCalls() {
    // Entries are matched by position, so their order must follow ManagerSystemCalls. Swapping two
    // of the same type, such as IsAdmin and IsDialupConnected, would still compile.
    static const ManagerSystemCalls calls = {LaunchUrl,         IsAdmin,          ModuleFolder,     LoadString,
                                             IsDialupConnected, PrimaryDnsServer, MayReach,         DialupSpeedKbps,
                                             ActiveConnection,  TickCount,        QuitLoop,         ProbeFirewall};
    return calls;
}
