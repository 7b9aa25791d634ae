#include "ui/DpiScaling.h"

#include <cmath>

namespace Ui {

bool ReadScreenDpi(int* dpiX, int* dpiY);  // the platform's reader (DpiScreen.cpp or none)

namespace {

struct DpiState {
    bool initialised = false;
    int dpiX = 96;
    int dpiY = 96;
    float factor = 1.0f;
    bool enabled = true;
    ReadScreenDpiFn reader = &ReadScreenDpi;
};

DpiState& State() {
    static DpiState state;
    return state;
}

}  // namespace

void SetScreenDpiReader(ReadScreenDpiFn reader) {
    State() = DpiState();
    State().reader = reader;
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
    if (x == 96 && y == 96) s.enabled = false;
    s.factor = float(y) / 96.0f;
}

int ScaleByDpi(int v) {
    InitDpi();
    const DpiState& s = State();
    if (!s.enabled || !s.initialised) return v;
    float quotient = float(s.dpiX * v) / 96.0f;
    float sum = quotient + 0.5f;
    return int(std::floor(sum));
}

int ScaleByFactor(int v) {
    InitDpi();
    const DpiState& s = State();
    if (!s.enabled || !s.initialised) return v;
    float product = float(v) * s.factor;
    float sum = product + 0.5f;
    return int(std::floor(sum));
}

void SetDpiFactor(float factor) { State().factor = factor; }
float GetDpiFactor() { return State().factor; }
void SetDpiScalingEnabled(bool on) { State().enabled = on; }
bool IsDpiScalingEnabled() { return State().enabled; }

float SpeedometerDpiFactor(int heightPixels, int frameCount) {
    int scaled = ScaleByFactor(heightPixels);
    float quotient = float(scaled) / float(frameCount);
    float sum = quotient + 0.5f;
    int frame = int(std::floor(sum));
    return float(frame * frameCount) / float(heightPixels);
}

}  // namespace Ui
