// tray_probe.exe: looks at and drives the tray program's windows from inside
// the same Wine session, for tray_test.sh.
//   tray_probe about       sends the About command (104) to the hidden window
//   tray_probe window      exit 0 when the hidden window exists
//   tray_probe about-open  exit 0 when the About box is open
//   tray_probe failure-open  exit 0 when the start-up failure's message box is open
//   tray_probe about-centred  exit 0 when the open About box sits in the
//                             middle of its monitor's work area
//   tray_probe about-line2    prints the About box's second line (UTF-8)
// Exit 1 when the window asked for is not there.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

HWND HiddenWindow() {
    return FindWindowW(L"QELMEDIASERVER", L"QelMediaServer");
}

// The About box: a dialog (class #32770) captioned "关于 QelMediaServer".
HWND AboutBox() {
    return FindWindowW(L"#32770", L"\u5173\u4e8e QelMediaServer");
}

// The message box of a start-up that failed: a dialog captioned "QelMediaServer".
HWND FailureBox() {
    return FindWindowW(L"#32770", L"QelMediaServer");
}

// DS_CENTER centres on the work area; a pixel of rounding either way.
bool IsCentred(HWND dialog) {
    RECT box;
    GetWindowRect(dialog, &box);
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    GetMonitorInfoW(MonitorFromWindow(dialog, MONITOR_DEFAULTTONEAREST), &monitor);
    const RECT& area = monitor.rcWork;
    const long dx = (box.left + box.right) - (area.left + area.right);
    const long dy = (box.top + box.bottom) - (area.top + area.bottom);
    std::printf("About box %ld,%ld-%ld,%ld in work area %ld,%ld-%ld,%ld\n", box.left, box.top,
                box.right, box.bottom, area.left, area.top, area.right, area.bottom);
    return std::labs(dx) <= 2 && std::labs(dy) <= 2;
}

constexpr int kAboutSecondLine = 1000;

void PrintSecondLine(HWND dialog) {
    wchar_t text[200];
    const int length = GetDlgItemTextW(dialog, kAboutSecondLine, text, 200);
    std::string utf8(size_t(length) * 3, '\0');
    const int size =
        WideCharToMultiByte(CP_UTF8, 0, text, length, &utf8[0], int(utf8.size()), nullptr, nullptr);
    std::fwrite(utf8.data(), 1, size_t(size), stdout);
    std::fputc('\n', stdout);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2)
        return 2;
    if (std::strcmp(argv[1], "about") == 0) {
        HWND window = HiddenWindow();
        return window != nullptr && PostMessageW(window, WM_COMMAND, 104, 0) ? 0 : 1;
    }
    if (std::strcmp(argv[1], "window") == 0)
        return HiddenWindow() != nullptr ? 0 : 1;
    if (std::strcmp(argv[1], "about-open") == 0)
        return AboutBox() != nullptr && IsWindowVisible(AboutBox()) ? 0 : 1;
    if (std::strcmp(argv[1], "failure-open") == 0)
        return FailureBox() != nullptr && IsWindowVisible(FailureBox()) ? 0 : 1;
    if (std::strcmp(argv[1], "about-centred") == 0)
        return AboutBox() != nullptr && IsCentred(AboutBox()) ? 0 : 1;
    if (std::strcmp(argv[1], "about-line2") == 0) {
        if (AboutBox() == nullptr)
            return 1;
        PrintSecondLine(AboutBox());
        return 0;
    }
    return 2;
}
