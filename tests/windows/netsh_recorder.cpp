// netsh_recorder.exe: stands in for netsh.exe in the installer test's Wine
// prefix, whose own netsh accepts firewall commands and keeps nothing. Appends
// its arguments, one line per call in UTF-8, to the file named by the
// environment variable QEL_NETSH_LOG, and succeeds.
#include <windows.h>

#include <cstdio>
#include <string>

int wmain(int argc, wchar_t** argv) {
    const wchar_t* logPath = _wgetenv(L"QEL_NETSH_LOG");
    if (logPath == nullptr)
        return 1;
    std::wstring line;
    for (int i = 1; i < argc; ++i) {
        if (i > 1)
            line += L' ';
        line += argv[i];
    }
    line += L'\n';
    const int size = WideCharToMultiByte(CP_UTF8, 0, line.data(), int(line.size()), nullptr, 0,
                                         nullptr, nullptr);
    std::string utf8(size_t(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, line.data(), int(line.size()), &utf8[0], size, nullptr,
                        nullptr);
    FILE* log = _wfopen(logPath, L"ab");
    if (log == nullptr)
        return 1;
    std::fwrite(utf8.data(), 1, utf8.size(), log);
    std::fclose(log);
    return 0;
}
