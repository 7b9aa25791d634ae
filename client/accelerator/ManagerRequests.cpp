// The user interface's requests as the manager carries them out: the one place
// that knows which operation each command stands for.
#include "client/accelerator/AcceleratorManager.h"

int AcceleratorManager::HandleRequest(const Ui::Request& request) {
    using Ui::Command;
    switch (request.command) {
    case Command::Enable: UserEnable(); return 0;
    case Command::Disable: UserDisable(); return 0;
    case Command::ReShowLastError: ReShowLastError(); return 0;
    case Command::ExternalEnable: ExternalEnable(request.value != 0); return 0;
    case Command::ExternalDisable: ExternalDisable(); return 0;
    case Command::ExternalShutdown: ExternalShutdown(); return 0;
    case Command::StartupError: ReportStartUpError(request.value); return 0;
    case Command::ShowPage: m_pages.Show(request.page); return 0;
    case Command::OpenUrl: m_pages.Open(request.text); return 0;
    case Command::ApplySettings: ApplySettings(); return 0;
    case Command::ClearBriskCache: return ClearBriskCache() ? 1 : 0;
    case Command::SetEmailAcceleration: return SetEmailAcceleration(request.value) ? 1 : 0;
    case Command::SystemSettingChange: ApplyBriskOptions(); return 0;
    case Command::EnableDialOnDemand: return EnableDialOnDemand() ? 1 : 0;
    default: return 0;  // the user interface's own
    }
}
