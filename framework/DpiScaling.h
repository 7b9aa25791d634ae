// Whether the user interface scales its coordinates by the screen's DPI (on unless
// switched off; start-up switches it off when "dpidisable.mkr" is in the data folder).
#pragma once

#include <string>

void SetDpiScalingEnabled(bool on);
bool IsDpiScalingEnabled();

// Switches scaling off when the marker file "dpidisable.mkr" is in the folder.
void ApplyDpiMarker(const std::string& dataFolder);
