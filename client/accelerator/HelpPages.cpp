/*
 * Opens a page by finding its row in a table, which names the field of the parameters holding the
 * address and the way to open it. The address is read through m_read, then goes to the launcher.
 * The local help page has no row, as its address is built from the program's folder.
 */
#include "client/accelerator/HelpPages.h"

#include <utility>

#include "resources/appres_ids.h"

namespace {

// How a page opens: through Open, where a failure is logged (an empty address
// logged first when Checked), or straight through the launcher, without a line.
enum class Way { Checked, Logged, Direct };

struct PageRow {
    Ui::Page page;
    std::string AcceleratorParams::*address;
    Way way;
};

// One address can serve two pages that open differently: m_HelpUrl is Checked for Help but Logged
// for HelpTopic. A page without a row opens nothing.
const PageRow kPages[] = {
    {Ui::Page::Help, &AcceleratorParams::m_HelpUrl, Way::Checked},
    {Ui::Page::PopupBlockerHelp, &AcceleratorParams::m_PbHlpUrl, Way::Checked},
    {Ui::Page::PsHelp, &AcceleratorParams::m_PsHlpUrl, Way::Logged},
    {Ui::Page::ImageHelp, &AcceleratorParams::m_HlpImgUrl, Way::Logged},
    {Ui::Page::ExclusionHelp, &AcceleratorParams::m_HlpExclUrl, Way::Logged},
    {Ui::Page::PopupBlockerTopic, &AcceleratorParams::m_PbHlpUrl, Way::Logged},
    {Ui::Page::HelpTopic, &AcceleratorParams::m_HelpUrl, Way::Logged},
    {Ui::Page::Speed, &AcceleratorParams::m_SpdUrl, Way::Direct},
    {Ui::Page::Referral, &AcceleratorParams::m_RfrdUrl, Way::Direct},
    {Ui::Page::Pat, &AcceleratorParams::m_PatUrl, Way::Direct},
};

}  // namespace

HelpPages::HelpPages(const ManagerSystemCalls& system, ReadAddress read, LogLine log)
    : m_system(system), m_read(std::move(read)), m_log(std::move(log)) {}

void HelpPages::Show(Ui::Page page) {
    if (page == Ui::Page::LocalHelp) {
        // The help file below the program's folder, when the folder is known.
        const std::string folder = m_system.moduleFolder();
        if (folder.empty()) return;
        m_system.launchUrl(("file://" + folder + m_system.loadString(IDS_LOCAL_HELP_PAGE)).c_str());
        return;
    }
    for (const PageRow& row : kPages) {
        if (row.page != page) continue;
        std::string address;
        // Without a record the address stays empty, so a Checked page still logs its line while
        // Logged and Direct pages end silently. With a record, an empty address stops a Checked
        // page only.
        const bool record = m_read(row.address, &address);
        if (row.way == Way::Checked && address.empty())
            m_log("Failed to lauch help page because URL is empty.");
        else if (record && row.way == Way::Direct)
            m_system.launchUrl(address.c_str());
        else if (record)
            Open(address);
        return;
    }
}

void HelpPages::Open(const std::string& address) {
    if (!m_system.launchUrl(address.c_str())) m_log("Error while trying launch IE with help URL");
}
