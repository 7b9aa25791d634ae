// The firewall probe: after a failed connection to a server, a plain TCP connect to
// it; a refusal with WSAEACCES (10013), what a local firewall that blocks the
// program produces, offers the firewall page of the local help. The offer is made
// at most "firewall_max_display" times per process. Runs on the caller's thread,
// which blocks in the connect and in the box; nothing leaves it.
#pragma once

#include <cstdint>

// Probes only while fewer prompts than the limit were shown; every exception is
// logged ("Firewall check").
void RunFirewallProbe(const char* host, uint16_t port);
// Resolve, connect, close; a refused connection is logged with its code, and
// WSAEACCES offers the help. Other exceptions pass on.
void FirewallProbe(const char* host, uint16_t port);
// The prompt (string 3644 of the loaded appres.dll) and, on Yes, the help page
// beside the program's folder.
void ShowFirewallHelp();

// The limit, compared without sign (2 until set).
void SetFirewallMaxDisplay(uint32_t limit);
uint32_t GetFirewallMaxDisplay();
uint32_t GetFirewallPromptCount();
// Starts counting anew (a test, or a new process's worth of prompts).
void ResetFirewallPromptCount();
