// What the tray window reports to the accelerator manager: the page and byte
// activity of the in-process module, and the outcome of the page URL test.
#pragma once

#include <cstdint>
#include <string>

namespace Ui {

class ByteTracEvents {
public:
    virtual ~ByteTracEvents() = default;
    virtual void OnPopupBlocked(bool flag) = 0;
    virtual void OnFeatureNotice() = 0;
    virtual void OnBrandNotice() = 0;
    virtual void OnPeriodEnd() = 0;
    virtual void OnActivityBegin(uint32_t value) = 0;
    virtual void OnActivityBytes(uint32_t first, uint32_t second) = 0;
    virtual void OnActivityEnd(uint32_t first, uint32_t second) = 0;
    virtual void OnPageReport(const std::string& text) = 0;
    virtual void OnPageExcluded() = 0;
    virtual void OnPageNotExcluded() = 0;
};

}  // namespace Ui
