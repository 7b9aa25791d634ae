// Drawable bitmaps of the resource library, scaled for the screen's DPI: one
// bitmap, a strip of equal frames (one per state), and a bitmap stretched
// horizontally at one column. They load on their first paint.
#pragma once

#include <windows.h>
#include <memory>

#include "ui/win/Handles.h"

namespace Ui {

class Graphic {
public:
    virtual ~Graphic() = default;
    // Loads (and scales) the bitmap for the device context; true when it is there.
    virtual bool Load(HDC dc) = 0;
    // A new width for the next load; 0 when the graphic has no width of its own.
    virtual int SetWidth(int width) { return 0; }

    // Copies a part of the bitmap; false when nothing is loaded.
    bool Draw(HDC dc, int x, int y, int width, int height, int srcX, int srcY, DWORD rop = SRCCOPY) const;

    int Width() const { return m_width; }
    int Height() const { return m_height; }
    HBITMAP Bitmap() const { return m_bitmap; }
    bool IsLoaded() const { return m_bitmap != nullptr; }

protected:
    int m_width = 0;
    int m_height = 0;
    ScopedBitmap m_bitmap;
};

// A bitmap resource: width scaled by ScaleByDpi, height by ScaleByFactor.
class ResBmpGraphic : public Graphic {
public:
    ResBmpGraphic(HINSTANCE module, int bitmapId) : m_module(module), m_bitmapId(bitmapId) {}
    bool Load(HDC dc) override;

private:
    HINSTANCE m_module;
    int m_bitmapId;
};

// A bitmap widened to a target width by repeating one column.
class StretchGraphic : public Graphic {
public:
    StretchGraphic(std::unique_ptr<Graphic> inner, int split = -1, int targetWidth = 0)
        : m_inner(std::move(inner)), m_split(split), m_targetWidth(targetWidth) {}
    bool Load(HDC dc) override;
    int SetWidth(int width) override;

private:
    std::unique_ptr<Graphic> m_inner;
    int m_split;
    int m_targetWidth;
};

// A strip of equal frames, one per state.
class NStateGraphic {
public:
    NStateGraphic(std::unique_ptr<Graphic> inner, bool vertical, int states)
        : m_inner(std::move(inner)), m_vertical(vertical), m_states(states) {}
    virtual ~NStateGraphic() = default;

    bool Load(HDC dc);
    // The selected state's frame at the rectangle's top-left, the rectangle's size.
    bool Draw(HDC dc, const RECT& rect, DWORD rop = SRCCOPY) const;

    void SelectState(int state) { m_selected = state; }
    int SelectedState() const { return m_selected; }
    int States() const { return m_states; }
    int FrameWidth() const { return m_frameWidth; }
    int FrameHeight() const { return m_frameHeight; }
    void SetFrameWidth(int width) { m_frameWidth = width; }
    Graphic& Inner() { return *m_inner; }
    bool IsLoaded() const { return m_inner->IsLoaded(); }

private:
    std::unique_ptr<Graphic> m_inner;
    bool m_vertical;
    int m_states;
    int m_selected = 0;
    int m_frameWidth = 0;
    int m_frameHeight = 0;
};

// The speedometer's strip fixes the vertical factor so that each of its frames gets a
// whole number of pixels; any other bitmap changes nothing.
class CAdjustDpiForSpeedometer {
public:
    CAdjustDpiForSpeedometer(HINSTANCE module, int bitmapId, int frameCount);
};

}  // namespace Ui
