// The executive's hidden main window: it ends the message loop, relays events
// posted to it and takes the work other threads hand to the main thread.
#pragma once

#include <windows.h>

#include <string>

class CK4Executive;

// Messages the main window takes besides those of ExecutiveMessage.
enum MainWindowMessage : UINT {
    kMsgShowServerText = WM_APP + 1,    // wParam: the number of a server text the executive keeps
    kMsgShutdownStarted = WM_APP + 2,   // event 5 seen: the wait for the components is bounded
};

// Creates the hidden window (never shown): the class registered on first use,
// WS_OVERLAPPEDWINDOW without minimise and maximise boxes, near the screen's top right.
HWND CreateK4Window(CK4Executive* executive, HINSTANCE instance, const std::string& title);
