// Identifiers of the tray program's resources and commands.
#pragma once

#define IDS_APP_TITLE 103
#define IDS_WINDOW_CLASS 109
#define IDD_ABOUTBOX 103
#define IDI_QELMEDIASERVER 129
#define IDC_QELMEDIASERVER 109
#define IDM_ABOUT 104
#define IDM_EXIT 105
#define IDC_ABOUT_DESCRIPTION 1000

#ifndef IDC_STATIC
#define IDC_STATIC (-1)
#endif
