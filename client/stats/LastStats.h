// "LastStats.log": the plain-text summary of the last ASTT report, for support
// staff reading the user's machine. Portable.
#pragma once

#include <ctime>
#include <string>

#include "client/accelerator/ClientCounters.h"

// The file's text for the local time given, with "\n" line ends (text mode
// writes CR LF).
std::string FormatLastStats(const std::tm& local, const ClientStatistics64& bytes, const ClientTimes64& times,
                            const DownloadTotals64& downloads);
// Rewrites the file in text mode; false when it cannot be opened or written.
bool WriteLastStatsFile(const std::string& path, const std::string& text);
