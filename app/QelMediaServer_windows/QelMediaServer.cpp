// QelMediaServer.exe: the media server as a Windows tray program. A hidden
// tool window receives the messages of a tray icon whose menu offers "update",
// "exit" and "web page"; a balloon tells the user, a second after start-up,
// that the server runs; a server that cannot start shows why in a message
// box instead, and the program ends with code 1. The server itself is the
// same MediaServer as everywhere; this file is only the Win32 shell around it.
#include <windows.h>
// shellapi.h needs windows.h first.
#include <shellapi.h>

#include <cstring>
#include <iostream>
#include <string>
#include <utility>

#include "app/MediaServer.h"
#include "app/QelMediaServer_windows/WindowsShellInfo.h"
#include "app/QelMediaServer_windows/resource.h"
#include "app/ServerConfig.h"
#include "core/api/Version.h"
#include "core/platform/Platform.h"

namespace {

constexpr int kMaxLoadString = 100;
constexpr UINT kTrayIconId = 101;
constexpr UINT kTrayCallbackMessage = WM_USER + 100;  // 1124
constexpr UINT_PTR kBalloonTimerId = 3;
constexpr UINT kBalloonDelayMs = 1000;
constexpr UINT kBalloonTimeoutMs = 1000;
constexpr UINT kCommandUpdate = 40001;
constexpr UINT kCommandExit = 40002;
constexpr UINT kCommandWebPage = 40003;
// The server could not start (its port is taken, say).
constexpr int kStartupFailedExitCode = 1;

// The record's size is that of the build's own layout: 508 bytes in a 32-bit
// program, 528 in a 64-bit one (the shell ignores the balloon fields of a
// record whose size does not match).
static_assert(sizeof(NOTIFYICONDATAA) == (sizeof(void*) == 8 ? 528 : 508),
              "NOTIFYICONDATAA with balloon fields");
static_assert((NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_INFO) == 23, "tray record flags");

HINSTANCE instance;
WCHAR title[kMaxLoadString];
WCHAR windowClass[kMaxLoadString];
HMENU trayMenu;
NOTIFYICONDATAA trayRecord;

void CopyText(char* field, size_t fieldSize, const char* text) {
    std::strncpy(field, text, fieldSize - 1);
    field[fieldSize - 1] = '\0';
}

// The About box's second line: its text from the resource, then the version.
void AddVersionToAboutBox(HWND dialog) {
    WCHAR line[kMaxLoadString];
    const int length = GetDlgItemTextW(dialog, IDC_ABOUT_DESCRIPTION, line, kMaxLoadString);
    std::wstring text(line, size_t(length));
    text += L' ';
    for (const char* c = kAppVersion; *c != '\0'; ++c)
        text += WCHAR(*c);  // the version is ASCII
    SetDlgItemTextW(dialog, IDC_ABOUT_DESCRIPTION, text.c_str());
}

INT_PTR CALLBACK AboutProc(HWND dialog, UINT message, WPARAM wParam, LPARAM /*lParam*/) {
    switch (message) {
        case WM_INITDIALOG:
            AddVersionToAboutBox(dialog);
            return TRUE;
        case WM_COMMAND:
            if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) {
                EndDialog(dialog, LOWORD(wParam));
                return TRUE;
            }
            break;
    }
    return FALSE;
}

void ShowTrayMenu(HWND window) {
    POINT cursor;
    GetCursorPos(&cursor);
    // Foreground first, so that the menu closes when the user clicks elsewhere.
    SetForegroundWindow(window);
    const UINT command =
        UINT(TrackPopupMenu(trayMenu, TPM_RETURNCMD, cursor.x, cursor.y, 0, window, nullptr));
    switch (command) {
        case kCommandUpdate:
            ShellExecuteA(nullptr, "open", WindowsShell::kUpdatePageUrl, nullptr, nullptr,
                          SW_SHOWNORMAL);
            break;
        case kCommandExit:
            PostMessageA(window, WM_DESTROY, 0, 0);
            break;
        case kCommandWebPage:
            ShellExecuteA(nullptr, "open", WindowsShell::kWebPageUrl, nullptr, nullptr,
                          SW_SHOWNORMAL);
            break;
        default:  // dismissed
            break;
    }
}

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_COMMAND:
            switch (LOWORD(wParam)) {
                case IDM_ABOUT:
                    DialogBoxParamW(instance, MAKEINTRESOURCEW(IDD_ABOUTBOX), window, AboutProc, 0);
                    return 0;
                case IDM_EXIT:
                    DestroyWindow(window);
                    return 0;
                default:
                    return DefWindowProcW(window, message, wParam, lParam);
            }
        case WM_PAINT: {
            PAINTSTRUCT paint;
            BeginPaint(window, &paint);
            EndPaint(window, &paint);
            return 0;
        }
        case WM_TIMER:
            // The one balloon, a second after start-up.
            CopyText(trayRecord.szInfoTitle, sizeof trayRecord.szInfoTitle,
                     WindowsShell::kProductName);
            CopyText(trayRecord.szInfo, sizeof trayRecord.szInfo, WindowsShell::kRunningMessage);
            trayRecord.uTimeout = kBalloonTimeoutMs;
            Shell_NotifyIconA(NIM_MODIFY, &trayRecord);
            KillTimer(window, wParam);
            return 0;
        case kTrayCallbackMessage:
            if (lParam == WM_LBUTTONDOWN || lParam == WM_RBUTTONDOWN)
                ShowTrayMenu(window);
            return 0;
        case WM_DESTROY:
            Shell_NotifyIconA(NIM_DELETE, &trayRecord);
            PostQuitMessage(0);
            return 0;
        default:
            return DefWindowProcW(window, message, wParam, lParam);
    }
}

ATOM RegisterWindowClass(HINSTANCE hInstance) {
    WNDCLASSEXW windowClassInfo{};
    windowClassInfo.cbSize = sizeof windowClassInfo;
    windowClassInfo.style = CS_HREDRAW | CS_VREDRAW;
    windowClassInfo.lpfnWndProc = WindowProc;
    windowClassInfo.hInstance = hInstance;
    windowClassInfo.hIcon = LoadIconW(hInstance, MAKEINTRESOURCEW(IDI_QELMEDIASERVER));
    windowClassInfo.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    windowClassInfo.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    windowClassInfo.lpszMenuName = MAKEINTRESOURCEW(IDC_QELMEDIASERVER);
    windowClassInfo.lpszClassName = windowClass;
    windowClassInfo.hIconSm = LoadIconW(hInstance, MAKEINTRESOURCEW(IDI_QELMEDIASERVER));
    return RegisterClassExW(&windowClassInfo);
}

void AddTrayIcon(HWND window) {
    std::memset(&trayRecord, 0, sizeof trayRecord);
    trayRecord.cbSize = sizeof trayRecord;
    trayRecord.hWnd = window;
    trayRecord.uID = kTrayIconId;
    trayRecord.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_INFO;
    trayRecord.uCallbackMessage = kTrayCallbackMessage;
    trayRecord.hIcon = LoadIconA(instance, MAKEINTRESOURCEA(IDI_QELMEDIASERVER));
    CopyText(trayRecord.szTip, sizeof trayRecord.szTip, WindowsShell::kProductName);

    trayMenu = CreatePopupMenu();
    AppendMenuA(trayMenu, MF_STRING, kCommandUpdate, WindowsShell::kUpdateLabel);
    AppendMenuA(trayMenu, MF_STRING, kCommandExit, WindowsShell::kExitLabel);
    AppendMenuA(trayMenu, MF_STRING, kCommandWebPage, WindowsShell::kWebPageLabel);

    Shell_NotifyIconA(NIM_ADD, &trayRecord);
}

}  // namespace

int WINAPI WinMain(HINSTANCE hInstance, HINSTANCE /*hPrevInstance*/, LPSTR /*commandLine*/,
                   int nCmdShow) {
    instance = hInstance;
    LoadStringW(hInstance, IDS_APP_TITLE, title, kMaxLoadString);
    LoadStringW(hInstance, IDS_WINDOW_CLASS, windowClass, kMaxLoadString);
    RegisterWindowClass(hInstance);

    // A pop-up window without area: it never shows, it only takes messages.
    HWND window = CreateWindowExW(0, windowClass, title, WS_POPUP, CW_USEDEFAULT, 0, CW_USEDEFAULT,
                                  0, nullptr, nullptr, hInstance, nullptr);
    if (window == nullptr)
        return 0;
    SetWindowLongPtrW(window, GWL_EXSTYLE, WS_EX_TOOLWINDOW);  // no taskbar button

    // The server first: one that cannot start (a second copy of the program,
    // say) shows why and ends, without an icon or a "running" balloon.
    Platform::StartSockets();
    // The shares of %APPDATA%\QelMediaServer\qelmediaserver.conf; bad lines
    // are skipped (their report goes nowhere without a console).
    ServerConfig config;
    ReadServerConfigFile(Platform::ConfigFilePath(), false, &config, std::cerr);
    MediaServer& server = MediaServer::Instance();
    server.Configure(std::move(config));
    if (!server.Initialize()) {
        MessageBoxA(nullptr, server.StartupFailure().c_str(), WindowsShell::kProductName,
                    MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
        DestroyWindow(window);
        return kStartupFailedExitCode;
    }

    AddTrayIcon(window);
    SetTimer(window, kBalloonTimerId, kBalloonDelayMs, nullptr);
    ShowWindow(window, nCmdShow);
    UpdateWindow(window);
    HACCEL accelerators = LoadAcceleratorsW(hInstance, MAKEINTRESOURCEW(IDC_QELMEDIASERVER));

    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        if (!TranslateAcceleratorW(message.hwnd, accelerators, &message)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
    }
    // The server is not stopped: the process ends with its threads.
    return int(message.wParam);
}
