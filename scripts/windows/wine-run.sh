#!/usr/bin/env bash
# Runs a Windows program under Wine, headless and quiet, in the Wine prefix
# of the Windows tests (WINEPREFIX, default ~/.cache/qelmediaserver/wine).
# Creates and starts the prefix on first use, with a Chinese font linked to
# the user-interface fonts so that Chinese texts are readable.
set -euo pipefail
export WINEPREFIX=${WINEPREFIX:-$HOME/.cache/qelmediaserver/wine}
export WINEDEBUG=${WINEDEBUG:--all}
# No Mono or Gecko installer prompts, no desktop menu entries.
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=;winemenubuilder.exe=d}

if [ ! -f "$WINEPREFIX/.qel-ready" ]; then
    mkdir -p "$WINEPREFIX"
    DISPLAY= wine wineboot --init >/dev/null 2>&1 || true
    # Wine's Tahoma (the dialog and menu font) has no Chinese letters: the
    # WenQuanYi Micro Hei font (Debian's fonts-wqy-microhei) is linked to it
    # and to the dialog font names, as Windows links its CJK fonts.
    link='wqy-microhei.ttc,WenQuanYi Micro Hei'
    key='HKLM\Software\Microsoft\Windows NT\CurrentVersion\FontLink\SystemLink'
    for face in Tahoma "MS Shell Dlg" "MS Shell Dlg 2" "Microsoft Sans Serif" "Segoe UI"; do
        DISPLAY= wine reg add "$key" /v "$face" /t REG_MULTI_SZ /d "$link" /f >/dev/null 2>&1
    done
    wineserver -w || true
    touch "$WINEPREFIX/.qel-ready"
fi
exec wine "$@"
