// Screen scaling for high-DPI displays. Process-wide state, read once from the
// screen on the first scaling call; sizes of the bitmaps and fonts of the user
// interface go through ScaleByDpi (horizontal) and ScaleByFactor (vertical).
// Portable: the screen and the program's scaling switch (start-up turns it off
// by its marker file; the framework keeps it) are read through seams.
#pragma once

namespace Ui {

// Reads the screen's LOGPIXELSX and LOGPIXELSY; false when the screen cannot be had.
using ReadScreenDpiFn = bool (*)(int* dpiX, int* dpiY);

// The program's scaling switch; scaling happens only while it answers true.
using ScalingSwitchFn = bool (*)();

// Replaces the screen reader and the switch and forgets what was read (tests; the
// Windows build reads the screen and the framework's switch on its own).
void SetScreenDpiReader(ReadScreenDpiFn reader, ScalingSwitchFn scalingSwitch = nullptr);

// Reads the screen once; at 96 x 96 there is nothing to scale. Factor = dpiY / 96.
void InitDpi();
// Horizontal sizes: floor(dpiX * v / 96 + 0.5) in single precision.
int ScaleByDpi(int v);
// Vertical sizes and font heights: floor(v * factor + 0.5) in single precision.
int ScaleByFactor(int v);
void SetDpiFactor(float factor);
float GetDpiFactor();
// Whether the scaling calls scale: the switch is on and the screen is read and not 96 x 96.
bool IsScaling();

// The factor that gives every frame of a strip of frameCount frames, heightPixels
// high, a whole number of pixels after scaling.
float SpeedometerDpiFactor(int heightPixels, int frameCount);

}  // namespace Ui
