// A thread's message filter that also runs inside the system's modal loops.
//
// A modal dialog (DialogBox, a message box) runs the dialog manager's own
// message loop, so the thread's loop, and the filter it calls before each
// dispatch, sees nothing while the dialog is up. The dialog manager offers
// every message of such a loop to the thread's WH_MSGFILTER hook first; this
// class hands those to the same filter. A filter that makes dialog calls of its
// own (IsDialogMessage) is not asked again about the message it is filtering;
// a modal loop that such a call starts is filtered as any other.
#pragma once

#include <windows.h>

#include <functional>

namespace Ui {

class MessageFilterHook {
public:
    // filter: true when it consumed the message. The hook is for the calling thread.
    explicit MessageFilterHook(std::function<bool(MSG*)> filter);
    ~MessageFilterHook();
    MessageFilterHook(const MessageFilterHook&) = delete;
    MessageFilterHook& operator=(const MessageFilterHook&) = delete;

    // The filter, unless it is filtering this message already further up the stack;
    // the thread's own loop calls this too.
    bool Filter(MSG* message);

private:
    static LRESULT CALLBACK HookProc(int code, WPARAM wParam, LPARAM lParam);

    std::function<bool(MSG*)> m_filter;
    HHOOK m_hook = nullptr;
    const MSG* m_filtering = nullptr;  // the message the filter is at, a copy
    MessageFilterHook* m_previous;      // an outer hook of the same thread
};

}  // namespace Ui
