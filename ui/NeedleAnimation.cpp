/*
 * Works out the next needle frame without changing m_current: until the owner calls SetCurrent,
 * the next tick starts from the same place. A pulse is used up by one tick, which returns to
 * Falling.
 */
#include "ui/NeedleAnimation.h"

namespace Ui {

void NeedleAnimation::Start(unsigned n) {
    m_current = n;
    m_fallDir = NeedleDirection::Up;
    m_pulseDir = NeedleDirection::Up;
    m_mode = NeedleMode::Falling;
}

void NeedleAnimation::Pulse() {
    if (m_mode != NeedleMode::Frozen && m_mode != NeedleMode::FrozenSpecial) m_mode = NeedleMode::PulseDue;
}

bool NeedleAnimation::Tick(unsigned* frame) {
    // Without frames, m_frames - 1 would wrap round.
    if (m_frames == 0) return false;
    const unsigned top = m_frames - 1;
    unsigned next = m_current;
    if (m_mode == NeedleMode::Falling) {
        if (next > kRestFrame) --next;
        m_fallDir = NeedleDirection::Down;
    } else if (m_mode == NeedleMode::PulseDue) {
        m_mode = NeedleMode::Falling;
        // With 12 frames, uninterrupted pulses turn the needle down at 11 and up again at 8.
        if (next >= top) {
            next = top > 0 ? top - 1 : 0;
            m_pulseDir = NeedleDirection::Down;
        } else if (next <= kPulseRangeStart) {
            ++next;
            m_pulseDir = NeedleDirection::Up;
        } else if (m_pulseDir == NeedleDirection::Up) {
            ++next;
        } else {
            --next;
        }
    } else {
        return false;
    }
    // Fewer frames than positions (icons that did not load) keep the needle inside them.
    if (next > top) next = top;
    *frame = next;
    return true;
}

}  // namespace Ui
