// tray_probe.exe: looks at and drives the tray program's windows from inside
// the same Wine session, for tray_test.sh.
//   tray_probe about       sends the About command (104) to the hidden window
//   tray_probe window      exit 0 when the hidden window exists
//   tray_probe about-open  exit 0 when the About box is open
//   tray_probe failure-open  exit 0 when the start-up failure's message box is open
// Exit 1 when the window asked for is not there.
#include <windows.h>

#include <cstring>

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
    return 2;
}
