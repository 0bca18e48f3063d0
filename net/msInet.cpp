/*
 * Fills the shared session slot at window load, with a box when no handle comes, and closes and
 * zeroes all three slots at unload.
 */
#include "net/msInet.h"

#include "platform/dialogs.h"

namespace quillon::msInet {

void OpenInternetSession() {
    OpenInternetSessionWith(
        [] { return InternetOpenA(kAgent, INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0); });
}

void OpenInternetSessionWith(const std::function<HINTERNET()>& open) {
    hInternetSession = open();
    if (hInternetSession == 0)
        CurrentDialogs().MsgBox(u"初始化失败，程序可能无法正常工作！", u"Quillon",
                                MsgBoxIcon::None);
}

void CloseInternetHandles() {
    InternetCloseHandle(hHttpRequest);
    InternetCloseHandle(hInternetSession);
    InternetCloseHandle(hInternetConnect);
    // Zeroed so that later checks of the session slot see no session.
    hHttpRequest = hInternetSession = hInternetConnect = 0;
}

}  // namespace quillon::msInet
