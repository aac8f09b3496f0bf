; The Windows installer, built by scripts/build-windows.sh with Debian's
; makensis:
;   makensis -DPRODUCT_INFO=<ProductInfo.nsh> -DSTAGE=<folder> -DICON=<.ico>
;            -DOUTFILE=<setup.exe> QelMediaServer.nsi
; STAGE holds what is installed: the two programs, README.txt,
; THIRD-PARTY-NOTICES.txt and licenses\.
;
; Per machine, into Program Files, for administrators. Components: the
; program (Start-menu entry, uninstall entry), start at login (the machine's
; Run key, off by default) and a Windows Firewall rule for private networks
; (on by default; the components page is the user's consent).
; Silent: setup.exe /S [/STARTUP=0|1] [/FIREWALL=0|1] [/D=folder]
;         uninstall.exe /S
Unicode true
Target amd64-unicode

!include MUI2.nsh
!include FileFunc.nsh
!include LogicLib.nsh
!include Sections.nsh

!ifndef PRODUCT_INFO | STAGE | OUTFILE | ICON
  !error "PRODUCT_INFO, STAGE, OUTFILE and ICON must be defined"
!endif
!include "${PRODUCT_INFO}"

!define PRODUCT "QelMediaServer"
!define TRAY_EXE "QelMediaServer.exe"
!define CONSOLE_EXE "qelmediaserver-console.exe"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${PRODUCT}"
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
!define FIREWALL_RULE "${PRODUCT}"

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\${PRODUCT}"
RequestExecutionLevel admin
SetCompressor /SOLID lzma
ShowInstDetails show
ShowUninstDetails show

VIProductVersion "${VERSION_QUAD}"
VIFileVersion "${VERSION_QUAD}"
VIAddVersionKey /LANG=0 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=0 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "FileDescription" "${PRODUCT} ${VERSION} setup"
VIAddVersionKey /LANG=0 "CompanyName" "${COMPANY_NAME}"
VIAddVersionKey /LANG=0 "LegalCopyright" "${LEGAL_COPYRIGHT}"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!define MUI_COMPONENTSPAGE_SMALLDESC
!define MUI_FINISHPAGE_SHOWREADME "$INSTDIR\README.txt"
!define MUI_FINISHPAGE_SHOWREADME_NOTCHECKED

!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES

!insertmacro MUI_LANGUAGE "English"
!insertmacro MUI_LANGUAGE "SimpChinese"

LangString NAME_MAIN ${LANG_ENGLISH} "QelMediaServer"
LangString NAME_MAIN ${LANG_SIMPCHINESE} "QelMediaServer"
LangString DESC_MAIN ${LANG_ENGLISH} "The tray program, the console program, the Start-menu entry."
LangString DESC_MAIN ${LANG_SIMPCHINESE} "托盘程序、控制台程序和开始菜单项。"
LangString NAME_STARTUP ${LANG_ENGLISH} "Start at login"
LangString NAME_STARTUP ${LANG_SIMPCHINESE} "登录时启动"
LangString DESC_STARTUP ${LANG_ENGLISH} "Start the tray program whenever a user logs in."
LangString DESC_STARTUP ${LANG_SIMPCHINESE} "任何用户登录时启动托盘程序。"
LangString NAME_FIREWALL ${LANG_ENGLISH} "Allow devices on private networks"
LangString NAME_FIREWALL ${LANG_SIMPCHINESE} "允许专用网络上的设备访问"
LangString DESC_FIREWALL ${LANG_ENGLISH} "A Windows Firewall rule that lets phones, TVs and other computers on networks marked Private reach the server. Public networks stay closed."
LangString DESC_FIREWALL ${LANG_SIMPCHINESE} "添加 Windows 防火墙规则，让标记为专用的网络上的手机、电视和其他电脑访问本服务器。公用网络仍被阻止。"

; Ends running copies so that their files can be replaced or removed; the
; server keeps no state that this loses.
!macro StopPrograms
  nsExec::Exec 'taskkill /F /IM "${TRAY_EXE}"'
  Pop $0
  nsExec::Exec 'taskkill /F /IM "${CONSOLE_EXE}"'
  Pop $0
!macroend

!macro RemoveFirewallRule
  nsExec::Exec 'netsh advfirewall firewall delete rule name="${FIREWALL_RULE}"'
  Pop $0
!macroend

; Installed files, also the list the uninstaller removes.
!macro InstalledFiles Action
  ${Action} "$INSTDIR\${TRAY_EXE}"
  ${Action} "$INSTDIR\${CONSOLE_EXE}"
  ${Action} "$INSTDIR\README.txt"
  ${Action} "$INSTDIR\THIRD-PARTY-NOTICES.txt"
  ${Action} "$INSTDIR\licenses\LGPL-2.1.txt"
  ${Action} "$INSTDIR\licenses\hls.js-LICENSE.txt"
!macroend

Section "$(NAME_MAIN)" SecMain
  SectionIn RO
  !insertmacro StopPrograms
  ; A new install states the components chosen now, not those of an older one.
  DeleteRegValue HKLM "${RUN_KEY}" "${PRODUCT}"
  !insertmacro RemoveFirewallRule

  SetOutPath "$INSTDIR"
  File "${STAGE}/${TRAY_EXE}"
  File "${STAGE}/${CONSOLE_EXE}"
  File "${STAGE}/README.txt"
  File "${STAGE}/THIRD-PARTY-NOTICES.txt"
  SetOutPath "$INSTDIR\licenses"
  File "${STAGE}/licenses/LGPL-2.1.txt"
  File "${STAGE}/licenses/hls.js-LICENSE.txt"
  SetOutPath "$INSTDIR"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  CreateShortcut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\${TRAY_EXE}"

  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${COMPANY_NAME}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\${TRAY_EXE},0"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

Section /o "$(NAME_STARTUP)" SecStartup
  WriteRegStr HKLM "${RUN_KEY}" "${PRODUCT}" '"$INSTDIR\${TRAY_EXE}"'
SectionEnd

; Inbound, for both programs, on the private profile only.
Section "$(NAME_FIREWALL)" SecFirewall
  nsExec::ExecToLog 'netsh advfirewall firewall add rule name="${FIREWALL_RULE}" dir=in action=allow program="$INSTDIR\${TRAY_EXE}" enable=yes profile=private'
  Pop $0
  nsExec::ExecToLog 'netsh advfirewall firewall add rule name="${FIREWALL_RULE}" dir=in action=allow program="$INSTDIR\${CONSOLE_EXE}" enable=yes profile=private'
  Pop $0
SectionEnd

!insertmacro MUI_FUNCTION_DESCRIPTION_BEGIN
  !insertmacro MUI_DESCRIPTION_TEXT ${SecMain} "$(DESC_MAIN)"
  !insertmacro MUI_DESCRIPTION_TEXT ${SecStartup} "$(DESC_STARTUP)"
  !insertmacro MUI_DESCRIPTION_TEXT ${SecFirewall} "$(DESC_FIREWALL)"
!insertmacro MUI_FUNCTION_DESCRIPTION_END

; /NAME=1 selects a component, /NAME=0 leaves it out; without the option the
; component keeps its default.
!macro SelectFromCommandLine Option Section
  ClearErrors
  ${GetOptions} $R0 "${Option}" $R1
  ${IfNot} ${Errors}
    ${If} $R1 == "1"
      !insertmacro SelectSection ${Section}
    ${Else}
      !insertmacro UnselectSection ${Section}
    ${EndIf}
  ${EndIf}
!macroend

Function .onInit
  SetShellVarContext all
  ${GetParameters} $R0
  !insertmacro SelectFromCommandLine "/STARTUP=" ${SecStartup}
  !insertmacro SelectFromCommandLine "/FIREWALL=" ${SecFirewall}
FunctionEnd

Function un.onInit
  SetShellVarContext all
FunctionEnd

Section "Uninstall"
  !insertmacro StopPrograms
  !insertmacro RemoveFirewallRule
  DeleteRegValue HKLM "${RUN_KEY}" "${PRODUCT}"
  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  !insertmacro InstalledFiles Delete
  RMDir "$INSTDIR\licenses"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
