// What the windows ask of the user interface, and the user interface of the
// accelerator manager: a command with its argument, as one value. A menu item
// or a button is a row of a table that names its request, and each side has
// one handler for them all. Portable.
#pragma once

#include <string>
#include <utility>

namespace Ui {

enum class Command {
    // The accelerator, from the menus, the tray and the toolbar.
    Enable,
    Disable,
    ReShowLastError,
    // Windows of the user interface.
    ShowToolbar,
    HideToolbar,   // the toolbar's close button
    ShowSettings,  // value: the page (0 image quality, 1 advanced)
    ShowAbout,
    ShowNotice,
    FeatureItem,   // the menu's item of the feature the service may offer
    StatusClick,   // the status area, the status control and the menu's status item
    InactiveItem,  // an item that does nothing
    RaiseMessageDialog,  // answer 1 when a message dialog was open and is now in front
    // Pages.
    ShowPage,  // page
    OpenUrl,   // text: an address of the user interface's own
    // Settings.
    ApplySettings,
    ClearBriskCache,  // answer: the engine's
    EnableBrisk,
    DisableBrisk,
    SetEmailAcceleration,  // value: -1 remove the interceptor, 0 off, 1 install, 2 on; answer 1 when it switched
    SystemSettingChange,
    // The toolbar and the notifier.
    SaveToolbarPosition,
    HideToolbarIfOffline,
    EnableDialOnDemand,  // answer: 1 when the dialer's manager took it
};

// The help and web pages.
enum class Page {
    Help,
    PopupBlockerHelp,
    Speed,
    Referral,
    Pat,
    LocalHelp,  // the help file beside the program
    PsHelp,
    // The settings dialog's help topics.
    ImageHelp,
    ExclusionHelp,
    PopupBlockerTopic,
    HelpTopic,  // any other topic: the main help
};

struct Request {
    Request(Command command, int value = 0, Page page = Page::Help, std::string text = std::string())
        : command(command), value(value), page(page), text(std::move(text)) {}

    Command command;
    int value;  // what the command says it is
    Page page;
    std::string text;
};

// The help of a topic: 0 image quality, 1 excluded sites, 2 pop-up blocker, other: the main help.
Page HelpTopicPage(int topic);

}  // namespace Ui
