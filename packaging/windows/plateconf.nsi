; The Windows setup program of plateconf (makensis; scripts/windows/package.sh
; passes VERSION, STAGE, FILES, ICON and OUTFILE).
;   setup.exe [/S] [/D=FOLDER]      silent install; FOLDER last and unquoted
;   uninstall.exe [/S] [/REMOVESETTINGS]
; The settings (Parametrs.ini, language files made by users) stay unless the
; user asks for their removal.
; A 64-bit setup program for a 64-bit program (also runs under a Wine
; without 32-bit support).
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel admin
ManifestSupportedOS Win10

!include MUI2.nsh
!include FileFunc.nsh
!include LogicLib.nsh

!define APP plateconf
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${APP}"

Name "${APP} ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\${APP}"
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "${APP} ${VERSION}"
VIProductVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "${APP}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "FileDescription" "${APP} setup"
VIAddVersionKey "LegalCopyright" "GPL-3.0-or-later"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!insertmacro MUI_PAGE_LICENSE "${STAGE}\LICENSE.txt"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"
!insertmacro MUI_LANGUAGE "Russian"

Section "plateconf" SecMain
  SectionIn RO
  SetShellVarContext all
  SetRegView 64
  SetOutPath "$INSTDIR"
  File /r "${STAGE}\*.*"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  CreateShortcut "$SMPROGRAMS\${APP}.lnk" "$INSTDIR\plateconf.exe" "" "$INSTDIR\plateconf.exe" 0

  ; Apps & features
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${APP}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "plateconf maintainers"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\plateconf.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  IntFmt $0 "0x%08X" $0
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" "$0"

  ; Every user may then write Parametrs.ini and the language folder, and
  ; nothing else of the program folder. Should it fail, each user's settings
  ; go to %APPDATA%\plateconf instead.
  DetailPrint "folderrights: letting all users write the settings"
  ExecWait '"$INSTDIR\folderrights.exe"' $0
  ${If} $0 != 0
    DetailPrint "folderrights ended with code $0: settings will be kept per user"
  ${EndIf}
SectionEnd

Section "Uninstall"
  SetShellVarContext all
  SetRegView 64
  Delete "$SMPROGRAMS\${APP}.lnk"
  ; Exactly the files the setup program installed.
  !include "${FILES}"
  Delete "$INSTDIR\uninstall.exe"
  Delete "$INSTDIR\Parametrs.ini.lock"

  ${GetOptions} $CMDLINE "/REMOVESETTINGS" $0
  ${IfNot} ${Errors}
    StrCpy $1 1
  ${ElseIfNot} ${Silent}
    MessageBox MB_YESNO|MB_DEFBUTTON2|MB_ICONQUESTION \
      "Remove the settings too (Parametrs.ini and the language files in $INSTDIR)?" /SD IDNO IDYES yes
    StrCpy $1 0
    Goto decided
    yes:
    StrCpy $1 1
    decided:
  ${Else}
    StrCpy $1 0
  ${EndIf}
  ${If} $1 == 1
    Delete "$INSTDIR\Parametrs.ini"
    RMDir /r "$INSTDIR\language"
  ${EndIf}
  ; Folders go only when empty: what users keep there stays.
  RMDir "$INSTDIR\language"
  RMDir "$INSTDIR"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
