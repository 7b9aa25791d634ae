// Screen scaling for high-DPI displays. Process-wide state, read once from the
// screen on the first scaling call; sizes of the bitmaps and fonts of the user
// interface go through ScaleByDpi (horizontal) and ScaleByFactor (vertical).
// Portable: the screen is read through a one-function seam.
#pragma once

namespace Ui {

// Reads the screen's LOGPIXELSX and LOGPIXELSY; false when the screen cannot be had.
using ReadScreenDpiFn = bool (*)(int* dpiX, int* dpiY);

// Replaces the screen reader and forgets what was read (tests; the Windows build
// installs the real reader on its own). Scaling is switched on again.
void SetScreenDpiReader(ReadScreenDpiFn reader);

// Reads the screen once; at 96 x 96 scaling switches off. Factor = dpiY / 96.
void InitDpi();
// Horizontal sizes: floor(dpiX * v / 96 + 0.5) in single precision.
int ScaleByDpi(int v);
// Vertical sizes and font heights: floor(v * factor + 0.5) in single precision.
int ScaleByFactor(int v);
void SetDpiFactor(float factor);
float GetDpiFactor();
void SetDpiScalingEnabled(bool on);
bool IsDpiScalingEnabled();

// The factor that gives every frame of a strip of frameCount frames, heightPixels
// high, a whole number of pixels after scaling.
float SpeedometerDpiFactor(int heightPixels, int frameCount);

}  // namespace Ui
