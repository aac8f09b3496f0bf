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

// Opened by "update": the product's web page (the same placeholder address as
// the Linux tray program's, in the reserved ".example" domain).
constexpr char kProductPageUrl[] = "https://qelmediaserver.example/";
// Opened by "web page": the server's own web page on this machine.
constexpr char kWebPageUrl[] = "http://127.0.0.1:8064/web/";

}  // namespace WindowsShell
