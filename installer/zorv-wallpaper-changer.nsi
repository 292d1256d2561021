; The setup of Zorv Wallpaper Changer for Windows: installs the deployment folder of the Windows
; build for the current user alone, without administrator rights, into
; %LOCALAPPDATA%\Programs\Zorv Wallpaper Changer, with a Start menu and a desktop shortcut and an
; entry in "Apps & features". Built on any machine with NSIS 3:
;
;   makensis -V2 -DVERSION=2.0.0 -DDEPLOY_DIR=/abs/path/DEPLOY \
;     -DOUTFILE=/abs/path/Zorv_Wallpaper_Changer_Setup_2.0.0.exe [-DICON=/abs/path/app_icon.ico] \
;     installer/zorv-wallpaper-changer.nsi
;
; VERSION is MAJOR.MINOR.PATCH. DEPLOY_DIR holds Zorv_Wallpaper_Changer.exe, zorv-engine.exe, the
; worker programs they start (zorv-decode.exe, zorv-fetch.exe), the
; DLLs and the platforms, imageformats and resources folders; all of it is installed. ICON is the
; setup's icon, DEPLOY_DIR/resources/app_icon.ico unless given.
;
; The settings folder, %LOCALAPPDATA%\Zorv Wallpaper Changer (not the install folder under
; Programs), is never touched: an update keeps the settings, and removing them is the part of the
; program's own uninstall mode.

Unicode true
; The program is 64-bit only, and so is its setup, which then needs no 32-bit layer anywhere.
Target amd64-unicode
SetCompressor /SOLID /FINAL lzma
SetCompressorDictSize 32
RequestExecutionLevel user
ManifestDPIAware true

!ifndef VERSION
  !error "Give the version: makensis -DVERSION=MAJOR.MINOR.PATCH ..."
!endif
!ifndef DEPLOY_DIR
  !error "Give the deployment folder: makensis -DDEPLOY_DIR=/abs/path/DEPLOY ..."
!endif
!if ! /FileExists "${DEPLOY_DIR}/Zorv_Wallpaper_Changer.exe"
  !error "${DEPLOY_DIR} holds no Zorv_Wallpaper_Changer.exe"
!endif
!ifndef OUTFILE
  !define OUTFILE "Zorv_Wallpaper_Changer_Setup_${VERSION}.exe"
!endif
!ifndef ICON
  !define ICON "${DEPLOY_DIR}/resources/app_icon.ico"
!endif

!define PRODUCT "Zorv Wallpaper Changer"
!define PUBLISHER "Zorv Wallpaper Changer developers"
!define EXE "Zorv_Wallpaper_Changer.exe"
!define ENGINE_EXE "zorv-engine.exe"
!define UNINSTALLER "uninstall.exe"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Zorv_Wallpaper_Changer"
; The program's start-at-sign-in value.
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
!define RUN_VALUE "Zorv_Wallpaper_Changer"
!define SETUP_MUTEX "Zorv.Wallpaper.Changer.v2.setup"

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT}"
BrandingText "${PRODUCT} ${VERSION}"
ShowInstDetails nevershow
; The program's uninstall mode asks the user and says what it did: the uninstaller shows nothing
; of its own.
SilentUnInstall silent

!include MUI2.nsh
!include LogicLib.nsh
!include FileFunc.nsh

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_FINISHPAGE_RUN "$INSTDIR\${EXE}"
!define MUI_FINISHPAGE_RUN_TEXT "Run ${PRODUCT}"
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_LANGUAGE "English"

LangString FILES_IN_USE ${LANG_ENGLISH} "${PRODUCT} is still running, and its files in $INSTDIR cannot be replaced. Close it (and ${ENGINE_EXE}), then choose Retry."
LangString REMOVE_INCOMPLETE ${LANG_ENGLISH} "${PRODUCT} is incomplete in $INSTDIR. Remove it from this computer?"

VIProductVersion "${VERSION}.0"
VIFileVersion "${VERSION}.0"
VIAddVersionKey /LANG=${LANG_ENGLISH} "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "FileDescription" "${PRODUCT} Setup"
VIAddVersionKey /LANG=${LANG_ENGLISH} "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "LegalCopyright" "${PUBLISHER}"

; Writes the uninstall entry anew, from $INSTDIR, with exactly these values. Clobbers $0-$2.
!macro WRITE_UNINSTALL_ENTRY
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\${EXE}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\${UNINSTALLER}"'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  IntFmt $0 "0x%08X" $0
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0
!macroend

; Sets the error flag when the uninstall entry is missing (and only then: the entry always has
; values but never subkeys, and enumerating the subkeys of an existing key is no error).
!macro CHECK_UNINSTALL_ENTRY
  ClearErrors
  EnumRegKey $0 HKCU "${UNINSTALL_KEY}" 0
!macroend

Function .onInit
  SetShellVarContext current
  ; One setup at a time. The handle stays open until the setup ends.
  System::Call 'kernel32::CreateMutexW(p 0, i 0, w "${SETUP_MUTEX}") p .r0 ?e'
  Pop $1
  ${If} $1 = 183 ; ERROR_ALREADY_EXISTS
    MessageBox MB_OK|MB_ICONEXCLAMATION "The setup of ${PRODUCT} is already running." /SD IDOK
    Abort
  ${EndIf}
  ; The install folder is always one of its own (the uninstaller removes it whole), named after
  ; the program, as a folder given with /D may not be.
  ${GetFileName} "$INSTDIR" $0
  ${If} $0 != "${PRODUCT}"
    StrCpy $INSTDIR "$INSTDIR\${PRODUCT}"
  ${EndIf}
  ${If} $INSTDIR == "$LOCALAPPDATA\${PRODUCT}"
    MessageBox MB_OK|MB_ICONSTOP "$INSTDIR is the settings folder of ${PRODUCT}; choose another folder." /SD IDOK
    Abort
  ${EndIf}
FunctionEnd

; Sets $0 to 1 when the program's executables can be replaced (none is running), else 0.
Function ExecutablesReplaceable
  StrCpy $0 1
  ${ForEach} $1 0 1 + 1
    ${If} $1 = 0
      StrCpy $2 "$INSTDIR\${EXE}"
    ${Else}
      StrCpy $2 "$INSTDIR\${ENGINE_EXE}"
    ${EndIf}
    ${If} ${FileExists} $2
      ; A running executable cannot be opened for writing; opening changes nothing.
      ClearErrors
      FileOpen $3 $2 a
      ${If} ${Errors}
        StrCpy $0 0
      ${Else}
        FileClose $3
      ${EndIf}
    ${EndIf}
  ${Next}
FunctionEnd

; 1 once the setup has ended a running copy of the program, which then starts again afterwards.
Var ProgramEnded

; Starts the program in $INSTDIR as it starts at sign-in, in the notification area: it was
; running when the setup ended it.
Function StartProgramAgain
  ${If} $ProgramEnded = 1
  ${AndIf} ${FileExists} "$INSTDIR\${EXE}"
    Exec '"$INSTDIR\${EXE}" --startup'
  ${EndIf}
FunctionEnd

; Ends the running copies of the program and waits a few seconds at most until its files can be
; replaced; then asks the user to close what still holds them (a silent setup gives up instead,
; starting again the copy it ended, which the files still are).
Function EndRunningCopies
  ${Do}
    nsExec::Exec '"$SYSDIR\taskkill.exe" /F /IM ${EXE}'
    Pop $0 ; 0 when it ended one, 128 when none was running
    ${IfThen} $0 = 0 ${|} StrCpy $ProgramEnded 1 ${|}
    ${ForEach} $4 1 20 + 1
      Call ExecutablesReplaceable
      ${IfThen} $0 = 1 ${|} Return ${|}
      Sleep 250
    ${Next}
    MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "$(FILES_IN_USE)" /SD IDCANCEL IDRETRY again
    DetailPrint "The files of ${PRODUCT} are in use."
    Call StartProgramAgain
    Abort
    again:
  ${Loop}
FunctionEnd

; Removes the files of an earlier install in $INSTDIR (its uninstaller is there: the folder is
; the program's own), so that nothing the new version no longer ships is left behind.
Function RemovePreviousFiles
  ${IfNot} ${FileExists} "$INSTDIR\${UNINSTALLER}"
    Return
  ${EndIf}
  ; Not from inside the folder, which would keep it.
  SetOutPath "$TEMP"
  RMDir /r "$INSTDIR"
FunctionEnd

Section
  StrCpy $ProgramEnded 0
  SetOutPath "$INSTDIR"
  Call EndRunningCopies
  Call RemovePreviousFiles
  SetOutPath "$INSTDIR"
  File /r "${DEPLOY_DIR}/*"
  WriteUninstaller "$INSTDIR\${UNINSTALLER}"

  ; The working folder of the shortcuts is the output folder.
  CreateShortcut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\${EXE}" "" "$INSTDIR\${EXE}" 0
  CreateShortcut "$DESKTOP\${PRODUCT}.lnk" "$INSTDIR\${EXE}" "" "$INSTDIR\${EXE}" 0

  !insertmacro WRITE_UNINSTALL_ENTRY
  Call StartProgramAgain
SectionEnd

Function un.onInit
  SetShellVarContext current
FunctionEnd

; Removes the shortcuts and the install folder. The folder goes whole only when it is the one the
; setup made: named after the program, with the uninstaller in it, and not the settings folder.
Function un.RemoveProgram
  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  Delete "$DESKTOP\${PRODUCT}.lnk"
  ${GetFileName} "$INSTDIR" $0
  ${If} $0 != "${PRODUCT}"
  ${OrIf} $INSTDIR == "$LOCALAPPDATA\${PRODUCT}"
  ${OrIfNot} ${FileExists} "$INSTDIR\${UNINSTALLER}"
    Return
  ${EndIf}
  ; A process that has just ended may hold its files for a moment.
  ${ForEach} $1 1 10 + 1
    RMDir /r "$INSTDIR"
    ${IfNot} ${FileExists} "$INSTDIR"
      Return
    ${EndIf}
    Sleep 300
  ${Next}
FunctionEnd

Section "Uninstall"
  ; The working folder of this process and of the program it runs, so that none of them (nor a
  ; console host that outlives them) keeps the install folder from being removed.
  SetOutPath "$TEMP"
  ; The program's uninstall mode deletes the uninstall entry when the user says Yes, and only
  ; then, which is how the answer reaches here. An entry deleted earlier (the uninstall mode run
  ; by hand, say) comes back first, so that a No still leaves it in place.
  !insertmacro CHECK_UNINSTALL_ENTRY
  ${If} ${Errors}
    !insertmacro WRITE_UNINSTALL_ENTRY
  ${EndIf}

  ${If} ${FileExists} "$INSTDIR\${EXE}"
    ExecWait '"$INSTDIR\${EXE}" --uninstall'
  ${Else}
    ; Without the program there is nobody else to ask, nor to remove its entries.
    MessageBox MB_YESNO|MB_ICONQUESTION "$(REMOVE_INCOMPLETE)" IDYES remove
    Return
    remove:
    DeleteRegValue HKCU "${RUN_KEY}" "${RUN_VALUE}"
    DeleteRegKey HKCU "${UNINSTALL_KEY}"
  ${EndIf}

  !insertmacro CHECK_UNINSTALL_ENTRY
  ${If} ${Errors}
    Call un.RemoveProgram
  ${EndIf}
SectionEnd
