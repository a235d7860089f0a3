; The Windows installer of Fenlio, made by scripts/windows/installer.sh:
;   makensis -DVERSION=3.19 -DSTAGE=<folder> -DFILES=<list.nsh> -DUNFILES=<list.nsh>
;            -DFILELIST=<installed-files.txt> -DFILESET=<files.ini> -DOUTFILE=<setup.exe> fenlio.nsi
; STAGE is the portable folder `cmake --install` makes; FILES and UNFILES
; install and remove exactly its files (deploy.ini aside), so that the
; uninstaller never touches anything it did not put there. FILELIST names
; the same files, one a line, and stays in the program's folder; FILESET
; holds them as the keys of an INI file, for the upgrade's look-ups.
;
; deploy.ini is the machine's configuration, %ProgramData%\Fenlio\deploy.ini
; (the programs look there after beside themselves and the user's
; %APPDATA%\Fenlio): with none beside the programs, an installed Fenlio is
; never taken for a portable one, even where its folder can be written, and
; keeps every user's files in their own folders.

Unicode true
Target amd64-unicode
ManifestDPIAware true
RequestExecutionLevel admin
SetCompressor /SOLID lzma

!include MUI2.nsh
!include LogicLib.nsh
!include FileFunc.nsh
!include TextFunc.nsh
!include StrFunc.nsh
${StrLoc}

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Fenlio"
!define OWN_KEY "Software\Fenlio"

Name "Fenlio ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\Fenlio"
InstallDirRegKey HKLM "${OWN_KEY}" "InstallDir"
BrandingText "Fenlio ${VERSION}"

!define MUI_ABORTWARNING
!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_LICENSE "${STAGE}\LICENSE.txt"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "SimpChinese"

VIProductVersion "${VERSION}.0.0"
VIAddVersionKey /LANG=${LANG_SIMPCHINESE} "ProductName" "Fenlio"
VIAddVersionKey /LANG=${LANG_SIMPCHINESE} "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_SIMPCHINESE} "FileDescription" "Fenlio ${VERSION} 安装程序"
VIAddVersionKey /LANG=${LANG_SIMPCHINESE} "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_SIMPCHINESE} "LegalCopyright" "Copyright (c) 2026 The Fenlio developers"

Var deployIni

; Windows lets no program open a running program's file for writing: one of
; the folder's programs that is refused that way (a sharing violation, not
; a missing right) runs. Until none does, the user is asked to close it and
; retry or cancel; a silent run cancels, with exit status 3, before anything
; is changed. A macro, since the installer and the uninstaller each need
; their own copy.
!macro RunningProgram name
  ${If} $R9 == ""
  ${AndIf} ${FileExists} "$INSTDIR\${name}"
    System::Call 'kernel32::CreateFileW(w "$INSTDIR\${name}", i 0x40000000, i 7, p 0, i 3, i 0x80, p 0) p .R8 ?e'
    Pop $R7
    ${If} $R8 = -1
      ${If} $R7 = 32
        StrCpy $R9 "${name}"
      ${EndIf}
    ${Else}
      System::Call 'kernel32::CloseHandle(p R8)'
    ${EndIf}
  ${EndIf}
!macroend
!macro WaitUntilClosed un what
Function ${un}WaitUntilClosed
  ${Do}
    StrCpy $R9 ""
    !insertmacro RunningProgram "fenlio.exe"
    !insertmacro RunningProgram "fenlio-cli.exe"
    !insertmacro RunningProgram "fenlio-sim.exe"
    ${If} $R9 == ""
      Return
    ${EndIf}
    MessageBox MB_ICONEXCLAMATION|MB_RETRYCANCEL "$R9 正在运行（$INSTDIR）。$\r$\n$\r$\n请先关闭 Fenlio 的窗口、命令行和模拟服务，然后点“重试”；点“取消”退出${what}。" /SD IDCANCEL IDRETRY retry
    DetailPrint "Fenlio 正在运行（$INSTDIR\$R9），${what}已取消，文件未改动。"
    SetErrorLevel 3
    Abort
    retry:
  ${Loop}
FunctionEnd
!macroend
!insertmacro WaitUntilClosed "" "安装"
!insertmacro WaitUntilClosed "un." "卸载"

; Stops with a message (a silent install: with exit status 2) when the
; install folder cannot be made or written, before anything is copied.
Function CheckInstallFolder
  ClearErrors
  CreateDirectory "$INSTDIR"
  FileOpen $0 "$INSTDIR\.fenlio-write-test" w
  ${If} ${Errors}
    MessageBox MB_ICONSTOP|MB_OK "无法写入安装文件夹：$INSTDIR$\r$\n请选择其他文件夹，或以管理员身份运行安装程序。" /SD IDOK
    SetErrorLevel 2
    Abort
  ${EndIf}
  FileClose $0
  Delete "$INSTDIR\.fenlio-write-test"
FunctionEnd

; The file's time as one text, for telling whether it changed since it was installed.
!macro FileTimeText path out
  ClearErrors
  GetFileTime "${path}" $R0 $R1
  ${If} ${Errors}
    StrCpy ${out} ""
  ${Else}
    StrCpy ${out} "$R0.$R1"
  ${EndIf}
!macroend

; An upgrade removes what the version before installed and this one no
; longer ships: the names of the list it left in the folder that this
; version's list lacks. Only names inside the folder (no drive, no root, no
; "..", no wildcard) and only files are removed, then their folders when
; empty; whatever a user put there is in no list and stays.
Function RemoveDroppedFiles
  ClearErrors
  FileOpen $R0 "$INSTDIR\installed-files.txt" r
  ${If} ${Errors}
    Return
  ${EndIf}
  FileReadWord $R0 $R1
  ${If} $R1 != 65279
    FileSeek $R0 0 SET
  ${EndIf}
  ${Do}
    ClearErrors
    FileReadUTF16LE $R0 $R1
    ${If} ${Errors}
      ${Break}
    ${EndIf}
    ${TrimNewLines} "$R1" $R1
    ${If} $R1 == ""
      ${Continue}
    ${EndIf}
    StrCpy $R2 $R1 1
    ${StrLoc} $R3 "$R1" ":" ">"
    ${StrLoc} $R4 "$R1" ".." ">"
    ${StrLoc} $R5 "$R1" "*" ">"
    ${StrLoc} $R6 "$R1" "?" ">"
    ${StrLoc} $R7 "$R1" "/" ">"
    ${If} $R2 == "\"
    ${OrIf} "$R3$R4$R5$R6$R7" != ""
      DetailPrint "旧版本的文件清单中有不在程序文件夹内的名称，未删除：$R1"
      ${Continue}
    ${EndIf}
    ClearErrors
    ReadINIStr $R2 "$PLUGINSDIR\files.ini" "files" "$R1"
    ${If} $R2 != ""
    ${OrIfNot} ${FileExists} "$INSTDIR\$R1"
    ${OrIf} ${FileExists} "$INSTDIR\$R1\*.*"
      ${Continue}
    ${EndIf}
    Delete "$INSTDIR\$R1"
    DetailPrint "删除旧版本的文件：$INSTDIR\$R1"
    ${GetParent} "$R1" $R2
    ${DoWhile} $R2 != ""
      RMDir "$INSTDIR\$R2"
      ${GetParent} "$R2" $R2
    ${Loop}
  ${Loop}
  FileClose $R0
FunctionEnd

Section "Fenlio" SecMain
  SectionIn RO
  Call WaitUntilClosed
  Call CheckInstallFolder
  InitPluginsDir
  File "/oname=$PLUGINSDIR\files.ini" "${FILESET}"
  SetShellVarContext all

  SetOutPath "$INSTDIR"
  !include "${FILES}"
  Call RemoveDroppedFiles
  File "/oname=$INSTDIR\installed-files.txt" "${FILELIST}"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  ; deploy.ini: the shipped one goes in unless the one there was changed
  ; since an install put it there (then it stays as the user left it).
  StrCpy $deployIni "$APPDATA\Fenlio\deploy.ini"
  CreateDirectory "$APPDATA\Fenlio"
  ReadRegStr $1 HKLM "${OWN_KEY}" "DeployIniTime"
  ${If} ${FileExists} "$deployIni"
    !insertmacro FileTimeText "$deployIni" $2
  ${Else}
    StrCpy $2 "none"
    StrCpy $1 "none"
  ${EndIf}
  ${If} $2 == $1
    SetOutPath "$APPDATA\Fenlio"
    File "${STAGE}\deploy.ini"
    !insertmacro FileTimeText "$deployIni" $2
    WriteRegStr HKLM "${OWN_KEY}" "DeployIniTime" "$2"
  ${Else}
    DetailPrint "保留已修改的部署设置：$deployIni"
  ${EndIf}
  SetOutPath "$INSTDIR"

!ifdef WITH_WINDOW
  CreateShortCut "$SMPROGRAMS\Fenlio.lnk" "$INSTDIR\fenlio.exe" "" "$INSTDIR\fenlio.exe" 0
!endif
  ; The simulator on the port the shipped deploy.ini names, so that the
  ; program can be tried before real services are set.
  CreateShortCut "$SMPROGRAMS\Fenlio 模拟服务.lnk" "$INSTDIR\fenlio-sim.exe" "--port 8931" "$INSTDIR\fenlio-sim.exe" 0

  WriteRegStr HKLM "${OWN_KEY}" "InstallDir" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "Fenlio"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "The Fenlio developers"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
!ifdef WITH_WINDOW
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\fenlio.exe,0"
!endif
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

; Removes what the installer put there and nothing else: every user's
; settings, record, lists and packages (%APPDATA%\Fenlio,
; %LOCALAPPDATA%\Fenlio, Documents\Fenlio, wherever they chose) stay, and so
; does a deploy.ini that was changed.
Section "Uninstall"
  Call un.WaitUntilClosed
  SetShellVarContext all
  !include "${UNFILES}"
  Delete "$INSTDIR\installed-files.txt"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"

  Delete "$SMPROGRAMS\Fenlio.lnk"
  Delete "$SMPROGRAMS\Fenlio 模拟服务.lnk"

  StrCpy $deployIni "$APPDATA\Fenlio\deploy.ini"
  ReadRegStr $1 HKLM "${OWN_KEY}" "DeployIniTime"
  !insertmacro FileTimeText "$deployIni" $2
  ${If} $2 != ""
  ${AndIf} $2 == $1
    Delete "$deployIni"
    RMDir "$APPDATA\Fenlio"
  ${ElseIf} $2 != ""
    DetailPrint "保留已修改的部署设置：$deployIni"
  ${EndIf}

  DeleteRegKey HKLM "${UNINSTALL_KEY}"
  DeleteRegKey HKLM "${OWN_KEY}"
SectionEnd
