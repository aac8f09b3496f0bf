// Texts and addresses the Windows tray program shows to the user.
#pragma once

namespace WindowsShell {

// Tray tooltip and balloon title.
constexpr char kProductName[] = "QelMediaServer";
// Balloon text, shown once a second after start-up.
constexpr char kRunningMessage[] = "QelMediaServer is running";

// Tray menu, top to bottom.
constexpr char kUpdateLabel[] = "update";
constexpr char kExitLabel[] = "exit";
constexpr char kWebPageLabel[] = "web page";

// Opened by "web page": the server's own web page on this machine.
constexpr char kWebPageUrl[] = "http://127.0.0.1:8064/web/";
// Opened by "update". The product has no public page; the server's own page
// exists wherever the program runs and shows the version that runs.
constexpr const char* kUpdatePageUrl = kWebPageUrl;

}  // namespace WindowsShell
