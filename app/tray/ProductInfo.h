#pragma once

// Texts and addresses the desktop program shows to the user, kept in one place.
namespace Tray {

// Application name: tray tooltip, notification title, menu and window titles.
constexpr char kProductName[] = "QelMediaServer";

// The server's own browser page, which the menu item "web page" opens in the
// default browser. The tray program always serves on port 8064 of this machine.
constexpr char kWebPageUrl[] = "http://127.0.0.1:8064/web/";

// Opened by the menu item "update". The product has no public page; the
// server's own page exists wherever the program runs and shows the version
// that runs.
constexpr const char* kUpdatePageUrl = kWebPageUrl;

// Notification body shown (and printed to standard output) once the server runs.
constexpr char kRunningMessage[] = "QelMediaServer is running";

// Name of the icon files (.svg and .png) and of the icon in the desktop icon theme.
constexpr char kIconName[] = "qelmediaserver";

// Tray menu entries, top to bottom; a separator sits between "web page" and the About entry.
constexpr char kUpdateLabel[] = "update";
constexpr char kExitLabel[] = "exit";
constexpr char kWebPageLabel[] = "web page";
constexpr char kAboutMenuLabel[] = "关于(_A) ...";

// The About box.
constexpr char kAboutCaption[] = "关于 QelMediaServer";
constexpr char kAboutVersionLine[] = "QelMediaServer, 版本 1.0";
constexpr char kAboutDescriptionLine[] = "HLS 流媒体服务器";  // then the version
constexpr char kAboutOkLabel[] = "确定";

}  // namespace Tray
