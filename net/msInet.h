// The three Internet handle slots of the service client and the opening and
// closing of the session around the window's life.
#pragma once

#include <functional>

#include "platform/inet.h"

namespace quillon::msInet {

// 0 until set. The session lives from window load to unload; the connection and
// the request are those of the latest lookup.
inline HINTERNET hInternetSession = 0;
inline HINTERNET hInternetConnect = 0;
inline HINTERNET hHttpRequest = 0;

// The program's agent string, sent as User-Agent.
inline constexpr const char* kAgent = "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.3)";

// Window load: opens the session with the system's proxy settings; when that fails,
// shows "初始化失败，程序可能无法正常工作！" and goes on.
void OpenInternetSession();

// The same with another opener in place of InternetOpenA (for tests).
void OpenInternetSessionWith(const std::function<HINTERNET()>& open);

// Window unload: closes the request, the session and the connection, in that order,
// ignoring every failure.
void CloseInternetHandles();

}  // namespace quillon::msInet
