/*
 * Loads bitmaps on demand, scales or stretches them once, and keeps the result for later drawing.
 * A strip of states asks its inner graphic to load, and a stretched graphic does the same before
 * building its own copy. The DPI factor is read at load time, so a change to it does not reach
 * bitmaps that are already loaded.
 */
#include "ui/Graphics.h"

#include <initializer_list>

#include "ui/DpiScaling.h"
#include "ui/GraphicLayout.h"

namespace Ui {

namespace {

constexpr int kSpeedometerBitmap = 259;

}  // namespace

bool Graphic::Draw(HDC dc, int x, int y, int width, int height, int srcX, int srcY, DWORD rop) const {
    if (!m_bitmap) return false;
    MemoryDC source(dc);
    SelectIn select(source, m_bitmap);
    return BitBlt(dc, x, y, width, height, source, srcX, srcY, rop) != FALSE;
}

bool ResBmpGraphic::Load(HDC dc) {
    if (m_bitmap) return true;
    ScopedBitmap resource(LoadBitmapA(m_module, MAKEINTRESOURCEA(m_bitmapId)));
    if (!resource) return false;
    BITMAP info{};
    GetObjectA(resource, sizeof info, &info);
    m_width = ScaleByDpi(info.bmWidth);
    m_height = ScaleByFactor(info.bmHeight);
    ScopedBitmap scaled(CreateCompatibleBitmap(dc, m_width, m_height));
    if (!scaled) return false;
    {
        // The block ends the memory DCs and selections before the bitmap is handed to m_bitmap, as
        // GDI allows a bitmap to be selected into only one DC at a time.
        MemoryDC from(dc), to(dc);
        SelectIn selectFrom(from, resource);
        SelectIn selectTo(to, scaled);
        SetStretchBltMode(to, COLORONCOLOR);
        StretchBlt(to, 0, 0, m_width, m_height, from, 0, 0, info.bmWidth, info.bmHeight, SRCCOPY);
    }
    m_bitmap.Reset(scaled.Release());
    return true;
}

bool StretchGraphic::Load(HDC dc) {
    if (m_bitmap) return true;
    if (!m_inner->Load(dc)) return false;
    m_width = m_targetWidth;
    m_height = m_inner->Height();
    ScopedBitmap built(CreateCompatibleBitmap(dc, m_width, m_height));
    if (!built) return false;
    // An inner width of 10, split 6 and target 20 copy columns 0 to 4, repeat column 6 over 5 to
    // 16, and put columns 7 to 9 at 17 to 19.
    StretchPlan plan = PlanStretch(m_inner->Width(), m_split, m_targetWidth);
    if (m_split == -1) m_split = m_inner->Width() / 2 + 1;
    bool ok = true;
    {
        MemoryDC to(dc);
        SelectIn selectTo(to, built);
        for (const ColumnSpan& span : {plan.left, plan.middle, plan.right}) {
            if (span.width <= 0) continue;
            if (span.srcWidth == 1) {
                MemoryDC from(dc);
                SelectIn selectFrom(from, m_inner->Bitmap());
                ok = StretchBlt(to, span.dstX, 0, span.width, m_height, from, span.srcX, 0, 1, m_height, SRCCOPY) &&
                     ok;
            } else {
                ok = m_inner->Draw(to, span.dstX, 0, span.width, m_height, span.srcX, 0) && ok;
            }
        }
    }
    m_bitmap.Reset(built.Release());
    return ok;
}

int StretchGraphic::SetWidth(int width) {
    m_targetWidth = width;
    // Dropping the built bitmap makes the next Load build it again at the new width. Until then
    // Draw fails.
    m_bitmap.Reset();
    return width;
}

bool NStateGraphic::Load(HDC dc) {
    if (!m_inner->Load(dc)) return false;
    // The frame size is computed anew on each call, which replaces a width given through
    // SetFrameWidth.
    FrameSize frame = FrameOf(m_inner->Width(), m_inner->Height(), m_states, m_vertical);
    m_frameWidth = frame.width;
    m_frameHeight = frame.height;
    return true;
}

bool NStateGraphic::Draw(HDC dc, const RECT& rect, DWORD rop) const {
    int x, y;
    FrameOrigin({m_frameWidth, m_frameHeight}, m_selected, m_vertical, &x, &y);
    return m_inner->Draw(dc, rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top, x, y, rop);
}

CAdjustDpiForSpeedometer::CAdjustDpiForSpeedometer(HINSTANCE module, int bitmapId, int frameCount) {
    if (bitmapId != kSpeedometerBitmap || frameCount <= 0) return;
    ScopedBitmap strip(LoadBitmapA(module, MAKEINTRESOURCEA(bitmapId)));
    if (!strip) return;
    BITMAP info{};
    if (!GetObjectA(strip, sizeof info, &info) || info.bmHeight <= 0) return;
    // This has to run before the strip itself is loaded, because ResBmpGraphic::Load takes its
    // height from the factor in force at that moment.
    SetDpiFactor(SpeedometerDpiFactor(info.bmHeight, frameCount));
}

}  // namespace Ui
