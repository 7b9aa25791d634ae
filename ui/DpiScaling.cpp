/*
 * Reads the screen's DPI lazily into one shared state and rounds sizes by it. Both scaling
 * functions go through IsScaling, which triggers the read, and return their argument unchanged
 * while scaling is off.
 */
#include "ui/DpiScaling.h"

#include <cmath>

namespace Ui {

// The platform's reader and switch (DpiScreen.cpp, or DpiScreenNone.cpp without a screen).
bool ReadScreenDpi(int* dpiX, int* dpiY);
bool ScalingSwitchedOn();

namespace {

struct DpiState {
    bool initialised = false;
    int dpiX = 96;
    int dpiY = 96;
    float factor = 1.0f;
    bool nothingToScale = false;  // 96 x 96
    ReadScreenDpiFn reader = &ReadScreenDpi;
    ScalingSwitchFn scalingSwitch = &ScalingSwitchedOn;
};

DpiState& State() {
    static DpiState state;
    return state;
}

}  // namespace

void SetScreenDpiReader(ReadScreenDpiFn reader, ScalingSwitchFn scalingSwitch) {
    State() = DpiState();
    State().reader = reader;
    if (scalingSwitch) State().scalingSwitch = scalingSwitch;
}

void InitDpi() {
    DpiState& s = State();
    if (s.initialised) return;
    int x = 0, y = 0;
    // Without a screen the values stay unread and are asked for again next time.
    if (!s.reader || !s.reader(&x, &y) || x <= 0 || y <= 0) return;
    s.dpiX = x;
    s.dpiY = y;
    s.initialised = true;
    if (x == 96 && y == 96) s.nothingToScale = true;
    s.factor = float(y) / 96.0f;
}

bool IsScaling() {
    InitDpi();
    const DpiState& s = State();
    return s.initialised && !s.nothingToScale && s.scalingSwitch();
}

// At 144 DPI a width of 5 gives 7.5, then 8.0 after adding 0.5, so the result is 8.
int ScaleByDpi(int v) {
    if (!IsScaling()) return v;
    const DpiState& s = State();
    float quotient = float(s.dpiX * v) / 96.0f;
    float sum = quotient + 0.5f;
    return int(std::floor(sum));
}

int ScaleByFactor(int v) {
    if (!IsScaling()) return v;
    const DpiState& s = State();
    float product = float(v) * s.factor;
    float sum = product + 0.5f;
    return int(std::floor(sum));
}

// The first successful InitDpi overwrites the factor, so a value set before it is lost.
void SetDpiFactor(float factor) { State().factor = factor; }
float GetDpiFactor() { return State().factor; }

// With 50 pixels, 5 frames and a factor of 1.25, the height scales to 63 and a frame rounds to 13.
// The result is 65 / 50 = 1.3, which makes the strip 65 pixels high.
float SpeedometerDpiFactor(int heightPixels, int frameCount) {
    int scaled = ScaleByFactor(heightPixels);
    float quotient = float(scaled) / float(frameCount);
    float sum = quotient + 0.5f;
    int frame = int(std::floor(sum));
    return float(frame * frameCount) / float(heightPixels);
}

}  // namespace Ui
