; The Windows installer of Parlova, built by tools/release/make-windows-installer.sh with makensis:
;   makensis -DVERSION=0.2.0 -DFILE_VERSION=0.2.0.0 -DAPP_DIR=<folder> -DOUT_FILE=<setup.exe> windows-installer.nsi
; APP_DIR holds parlova.exe, WebView2Loader.dll, yt-dlp.exe, ffmpeg.exe and icon.ico.
;
; It installs for the current user only, into the user's programs folder
; (%LOCALAPPDATA%\Programs\Parlova), without asking for administrator rights, with a Start-menu
; entry and an uninstaller. The uninstaller removes what the installer put there and nothing else:
; the library (Videos\Parlova), the data (%APPDATA%\com.kelvo.glimt) and the log
; (%LOCALAPPDATA%\com.kelvo.glimt\logs) stay.
;
; Modes:
;   (none)     the usual pages: folder, progress, finish (with "Run Parlova");
;   /passive   no questions: only the progress window, which closes by itself; then Parlova starts.
;              The self-update runs the installer so;
;   /S         silent: no window at all, nothing started afterwards (/quiet is the same);
;   /D=<dir>   another installation folder (NSIS's own; last on the command line).
Unicode true
Target amd64-unicode
ManifestDPIAware true
RequestExecutionLevel user
SetCompressor /SOLID lzma

!ifndef VERSION | FILE_VERSION | APP_DIR | OUT_FILE
  !error "VERSION, FILE_VERSION, APP_DIR and OUT_FILE must be defined"
!endif

!define PRODUCT "Parlova"
!define IDENTIFIER "com.kelvo.glimt"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${IDENTIFIER}"
; The runtime's client key, machine-wide (in the registry's 32-bit view, where the runtime
; registers on 64-bit Windows) or per user.
!define WEBVIEW2_KEY "Software\Microsoft\EdgeUpdate\Clients\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"
!define WEBVIEW2_URL "https://developer.microsoft.com/microsoft-edge/webview2/"

!include "MUI2.nsh"
!include "FileFunc.nsh"
!include "LogicLib.nsh"

Name "${PRODUCT}"
OutFile "${OUT_FILE}"
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT}"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "${PRODUCT} ${VERSION}"

VIProductVersion "${FILE_VERSION}"
VIAddVersionKey "ProductName" "${PRODUCT}"
VIAddVersionKey "FileDescription" "${PRODUCT} installer"
VIAddVersionKey "CompanyName" "kelvo"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "LegalCopyright" "kelvo"

!define MUI_ICON "${APP_DIR}\icon.ico"
!define MUI_UNICON "${APP_DIR}\icon.ico"
!define MUI_ABORTWARNING
!define MUI_FINISHPAGE_RUN "$INSTDIR\parlova.exe"
!define MUI_FINISHPAGE_RUN_TEXT "Run ${PRODUCT}"

!define MUI_PAGE_CUSTOMFUNCTION_PRE SkipWhenPassive
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!define MUI_PAGE_CUSTOMFUNCTION_PRE SkipWhenPassive
!insertmacro MUI_PAGE_FINISH

!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES

!insertmacro MUI_LANGUAGE "English"

Var Passive

Function .onInit
  StrCpy $Passive 0
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/passive" $1
  ${IfNot} ${Errors}
    StrCpy $Passive 1
    SetAutoClose true
  ${EndIf}
  ClearErrors
  ${GetOptions} $0 "/quiet" $1
  ${IfNot} ${Errors}
    SetSilent silent
  ${EndIf}
FunctionEnd

Function SkipWhenPassive
  ${If} $Passive == 1
    Abort
  ${EndIf}
FunctionEnd

; The program that started a passive update ends right after starting this installer; its files can
; be replaced once it is gone. Waits up to 30 seconds for parlova.exe to be writable.
Function WaitForTheRunningProgram
  ${IfNot} ${FileExists} "$INSTDIR\parlova.exe"
    Return
  ${EndIf}
  StrCpy $1 0
  ${Do}
    ClearErrors
    FileOpen $0 "$INSTDIR\parlova.exe" a
    ${IfNot} ${Errors}
      FileClose $0
      Return
    ${EndIf}
    IntOp $1 $1 + 1
    ${If} $1 >= 150
      Return
    ${EndIf}
    Sleep 200
  ${Loop}
FunctionEnd

Function CheckWebView2
  ClearErrors
  SetRegView 32
  ReadRegStr $0 HKLM "${WEBVIEW2_KEY}" "pv"
  SetRegView default
  ${If} ${Errors}
  ${OrIf} $0 == ""
  ${OrIf} $0 == "0.0.0.0"
    ClearErrors
    ReadRegStr $0 HKCU "${WEBVIEW2_KEY}" "pv"
  ${EndIf}
  ${If} ${Errors}
  ${OrIf} $0 == ""
  ${OrIf} $0 == "0.0.0.0"
    StrCpy $1 "${PRODUCT} shows its pages with the Microsoft Edge WebView2 Runtime, which is not installed on this computer. Get the Evergreen Runtime from ${WEBVIEW2_URL} and install it before starting ${PRODUCT}."
    DetailPrint "$1"
    ${If} $Passive == 0
      MessageBox MB_OK|MB_ICONEXCLAMATION "$1" /SD IDOK
    ${EndIf}
  ${EndIf}
FunctionEnd

Section "Parlova" SecMain
  SectionIn RO
  SetShellVarContext current
  Call WaitForTheRunningProgram
  SetOutPath "$INSTDIR"
  File "${APP_DIR}\parlova.exe"
  File "${APP_DIR}\WebView2Loader.dll"
  File "${APP_DIR}\yt-dlp.exe"
  File "${APP_DIR}\ffmpeg.exe"
  File "${APP_DIR}\icon.ico"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  CreateShortcut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\parlova.exe" "" "$INSTDIR\icon.ico" 0

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "kelvo"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\icon.ico"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1

  Call CheckWebView2

  ${If} $Passive == 1
    Exec '"$INSTDIR\parlova.exe"'
  ${EndIf}
SectionEnd

Section "Uninstall"
  SetShellVarContext current
  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  ; Only the installer's own files: the installation folder may hold nothing else worth keeping, but
  ; nothing of the learner's is ever removed with a whole folder.
  Delete "$INSTDIR\parlova.exe"
  Delete "$INSTDIR\WebView2Loader.dll"
  Delete "$INSTDIR\yt-dlp.exe"
  Delete "$INSTDIR\ffmpeg.exe"
  Delete "$INSTDIR\icon.ico"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd
