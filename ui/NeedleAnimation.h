// The needle of the tray icon and of the toolbar's speedometer: it climbs one
// frame per tick while activity pulses arrive, swings near the top, and falls
// back to rest without them. Portable; the owners show the frames it names.
#pragma once

namespace Ui {

enum class NeedleMode : unsigned {
    Frozen = 0,          // unavailable look
    FrozenSpecial = 1,   // disabled look (and the toolbar's frozen frame)
    Falling = 2,
    PulseDue = 3,
    FrozenPrefetch = 4,  // tray only; a pulse wakes it
    FrozenConnecting = 6,
};

enum class NeedleDirection : unsigned { Up = 0, Down = 1 };

class NeedleAnimation {
public:
    // frames: how many needle positions there are (the top is frames - 1).
    explicit NeedleAnimation(unsigned frames) : m_frames(frames) {}

    void SetFrames(unsigned frames) { m_frames = frames; }
    unsigned Frames() const { return m_frames; }

    // Frame n, both directions upward, falling.
    void Start(unsigned n);
    void SetMode(NeedleMode mode) { m_mode = mode; }
    NeedleMode Mode() const { return m_mode; }
    // Any mode but the two still ones takes one pulse step at the next tick.
    void Pulse();
    // One timer tick; true with the frame to show next. The owner keeps it as
    // current (SetCurrent) once it is on screen.
    bool Tick(unsigned* frame);
    void SetCurrent(unsigned n) { m_current = n; }

    unsigned Current() const { return m_current; }
    NeedleDirection PulseDirection() const { return m_pulseDir; }

    static constexpr unsigned kRestFrame = 0;
    static constexpr unsigned kPulseRangeStart = 8;

private:
    unsigned m_frames;
    unsigned m_current = kRestFrame;
    NeedleMode m_mode = NeedleMode::Falling;
    NeedleDirection m_fallDir = NeedleDirection::Up;
    NeedleDirection m_pulseDir = NeedleDirection::Up;
};

}  // namespace Ui
