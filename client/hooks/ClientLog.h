// The client's one way to write a debug-log line. In the program the lines go to
// the accelerator component, which writes them under its name through the
// logger ("RCOM_k4: text argument"); tests put in a recorder; while nothing is
// installed they are dropped.
//
//     ClientLog("solvane - server status of clockdial:", allowed ? "allowed" : "not allowed");
//     ClientLogF("Version %s, build %d", version, build);
#pragma once

#include <string>

// A null or empty argument is passed as none.
void ClientLog(const char* text, const char* argument = nullptr);
void ClientLog(const std::string& text, const std::string& argument = std::string());
// printf-style, cut at 1024 characters.
void ClientLogF(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Where the lines go: the one seam, set once when the program starts.
using ClientLogSink = void (*)(const char* text, const char* argument);
// Installs the sink (null: lines dropped); returns the one before it.
ClientLogSink SetClientLogSink(ClientLogSink sink);
