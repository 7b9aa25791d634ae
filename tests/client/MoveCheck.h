// Every move of the manager a test sees is checked against the modes' list of
// moves (ManagerStates.h): a move the code makes that the list does not name
// fails the test. The moves a test makes itself (reason "test", a state
// outside the list, none) are its own.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "client/accelerator/ManagerStates.h"

namespace ManagerTest {

// Hears one log line; a move's line ("[solvane - ]state change from A to B => reason ") is checked.
inline void CheckMove(const std::string& line) {
    static const std::string kWords = "state change from ";
    const size_t at = line.find(kWords);
    if (at == std::string::npos) return;
    const std::string prefix = line.substr(0, at);
    if (prefix != RulesOf(ModeKind::Plain).prefix && prefix != RulesOf(ModeKind::Dialer).prefix) return;
    const ModeKind mode = prefix == RulesOf(ModeKind::Plain).prefix ? ModeKind::Plain : ModeKind::Dialer;
    int from = 0, to = 0;
    if (std::sscanf(line.c_str() + at + kWords.size(), "%d to %d", &from, &to) != 2) return;
    const size_t arrow = line.find(" => ", at);
    if (arrow == std::string::npos) return;
    std::string reason = line.substr(arrow + 4);
    if (!reason.empty() && reason.back() == ' ') reason.pop_back();
    for (const char* own : {"test", "no such state", "", RulesOf(ModeKind::Dialer).noReason})
        if (reason == own) return;
    if (!FindMove(mode, from, to, reason.c_str())) ADD_FAILURE() << "a move the list does not name: " << line;
}

}  // namespace ManagerTest
