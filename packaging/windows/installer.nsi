; The Windows installer: the program, dravctl, drav-sim, the resource file, the README and the
; licences under Program Files; Start-menu entries; an uninstaller registered with Windows
; that removes everything the installer added. The user's settings (%APPDATA%\DRAV-Vovov)
; stay unless the user ticks their removal.
;   makensis -DVERSION=3.22 -DSTAGE=dir -DFILES=files.nsh -DOUTFILE=setup.exe [-DICON=x.ico] installer.nsi
Unicode true
; A 64-bit installer for a 64-bit program (and wine64 alone runs it).
Target amd64-unicode
SetCompressor /SOLID lzma
!include "MUI2.nsh"
!include "x64.nsh"

!ifndef VERSION | STAGE | FILES | OUTFILE
  !error "VERSION, STAGE, FILES and OUTFILE must be defined"
!endif
!include "${FILES}"

!define NAME "DRAV-Vovov"
!define PUBLISHER "DRAV-Vovov maintainers"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${NAME}"
!define STARTMENU "$SMPROGRAMS\${NAME}"

Name "${NAME} ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\${NAME}"
InstallDirRegKey HKLM "Software\${NAME}" "InstallDir"
RequestExecutionLevel admin
BrandingText "${NAME} ${VERSION}"
VIProductVersion "${VERSION}.0.0"
VIAddVersionKey "ProductName" "${NAME}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "CompanyName" "${PUBLISHER}"
VIAddVersionKey "FileDescription" "${NAME} ${VERSION} setup"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "LegalCopyright" "GNU General Public License version 3 or later"

!ifdef ICON
  !define MUI_ICON "${ICON}"
  !define MUI_UNICON "${ICON}"
!endif
!define MUI_ABORTWARNING
!insertmacro MUI_PAGE_LICENSE "${STAGE}\COPYRIGHT.txt"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_RUN "$INSTDIR\DRAV-Vovov.exe"
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_COMPONENTS
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

Function .onInit
  ${IfNot} ${RunningX64}
    MessageBox MB_ICONSTOP "${NAME} needs 64-bit Windows."
    Abort
  ${EndIf}
  SetRegView 64
FunctionEnd

Function un.onInit
  SetRegView 64
FunctionEnd

Section "${NAME}" SecProgram
  SectionIn RO
  !insertmacro DRAV_INSTALL_FILES
  SetOutPath "$INSTDIR"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  ; For every user of the machine, like the program's folder.
  SetShellVarContext all
  CreateDirectory "${STARTMENU}"
  CreateShortcut "${STARTMENU}\${NAME}.lnk" "$INSTDIR\DRAV-Vovov.exe"
  CreateShortcut "${STARTMENU}\${NAME} (virtual sensor).lnk" "$INSTDIR\DRAV-Vovov.exe" "--simulate"
  CreateShortcut "${STARTMENU}\Uninstall ${NAME}.lnk" "$INSTDIR\uninstall.exe"

  WriteRegStr HKLM "Software\${NAME}" "InstallDir" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${NAME}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\DRAV-Vovov.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
  SectionGetSize ${SecProgram} $0
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

Section "un.${NAME}" UnSecProgram
  SectionIn RO
  SetShellVarContext all
  Delete "${STARTMENU}\${NAME}.lnk"
  Delete "${STARTMENU}\${NAME} (virtual sensor).lnk"
  Delete "${STARTMENU}\Uninstall ${NAME}.lnk"
  RMDir "${STARTMENU}"
  !insertmacro DRAV_UNINSTALL_FILES
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
  DeleteRegKey HKLM "Software\${NAME}"
SectionEnd

; Not ticked by default, so a silent uninstall keeps them too.
Section /o "un.Settings of the current user" UnSecSettings
  SetShellVarContext current
  RMDir /r "$APPDATA\${NAME}"
SectionEnd

!insertmacro MUI_UNFUNCTION_DESCRIPTION_BEGIN
  !insertmacro MUI_DESCRIPTION_TEXT ${UnSecProgram} "The program, its files and its Start-menu entries."
  !insertmacro MUI_DESCRIPTION_TEXT ${UnSecSettings} "Your settings (port, baud rate, window placement) in $APPDATA\${NAME}."
!insertmacro MUI_UNFUNCTION_DESCRIPTION_END
