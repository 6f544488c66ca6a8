; The Windows program's installer: per user, without administrator rights.
; It installs into %LocalAppData%\Programs\<product>, adds a Start-menu
; entry, the ".ofd" association and an "open with" entry for PDF files
; (all under HKCU), and an uninstaller that takes back everything it wrote.
; /S installs (and uninstall.exe /S uninstalls) without a window.
;
; Built by packaging/win/CMakeLists.txt (target `installer`):
;   makensis -INPUTCHARSET UTF8 -DVERSION=26.6.12 -DPROGRAM=<the program>
;            -DLOADER=<WebView2Loader.dll> -DOUTFILE=<setup.exe> installer.nsi
; PROGRAM is installed as invoice-print.exe whatever its own name.

; A 64-bit installer, as the program is (and the Wine of the tests runs no
; 32-bit program).
Target amd64-unicode
ManifestDPIAware true
RequestExecutionLevel user
SetCompressor /SOLID lzma

!macro Required NAME
  !ifndef ${NAME}
    !error "define ${NAME} (-D${NAME}=value)"
  !endif
!macroend
!insertmacro Required VERSION
!insertmacro Required PROGRAM
!insertmacro Required LOADER
!insertmacro Required OUTFILE

!define PRODUCT "Omvex发票打印助手"
!define EXE "invoice-print.exe"
!define CLASSES "Software\Classes"
!define PROGID_OFD "OmvexInvoicePrint.ofd"
!define PROGID_PDF "OmvexInvoicePrint.pdf"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\OmvexInvoicePrint"
; SHChangeNotify's SHCNE_ASSOCCHANGED: Explorer reads the associations again.
!define ASSOCIATIONS_CHANGED "shell32::SHChangeNotify(i 0x08000000, i 0, p 0, p 0)"

!include MUI2.nsh
!include LogicLib.nsh
!include FileFunc.nsh

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT}"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"

VIProductVersion "${VERSION}.0"
VIFileVersion "${VERSION}.0"
VIAddVersionKey /LANG=2052 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=2052 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=2052 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=2052 "FileDescription" "${PRODUCT} 安装程序"
VIAddVersionKey /LANG=2052 "CompanyName" "Omvex"
VIAddVersionKey /LANG=2052 "LegalCopyright" "Omvex"

!define MUI_FINISHPAGE_RUN "$INSTDIR\${EXE}"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "SimpChinese"

; One verb for every file the program opens: Explorer starts it with the
; file, and a window already open takes the file over.
!macro OpenCommand KEY
  WriteRegStr HKCU "${KEY}\DefaultIcon" "" "$INSTDIR\${EXE},0"
  WriteRegStr HKCU "${KEY}\shell\open\command" "" '"$INSTDIR\${EXE}" "%1"'
!macroend

Section
  SetShellVarContext current
  SetOutPath "$INSTDIR"
  File "/oname=${EXE}" "${PROGRAM}"
  File "${LOADER}"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  ; The shortcut starts the program in its own folder (SetOutPath above).
  CreateShortcut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\${EXE}"

  WriteRegStr HKCU "${CLASSES}\${PROGID_OFD}" "" "OFD 电子发票"
  !insertmacro OpenCommand "${CLASSES}\${PROGID_OFD}"
  WriteRegStr HKCU "${CLASSES}\${PROGID_PDF}" "" "PDF 文件"
  !insertmacro OpenCommand "${CLASSES}\${PROGID_PDF}"
  ; ".ofd" opens with the program unless another program has it already;
  ; either way it is offered under "open with", as it is for PDF files.
  ReadRegStr $0 HKCU "${CLASSES}\.ofd" ""
  ${If} $0 == ""
    WriteRegStr HKCU "${CLASSES}\.ofd" "" "${PROGID_OFD}"
  ${EndIf}
  WriteRegNone HKCU "${CLASSES}\.ofd\OpenWithProgids" "${PROGID_OFD}"
  WriteRegNone HKCU "${CLASSES}\.pdf\OpenWithProgids" "${PROGID_PDF}"
  ; The name "open with" shows, and the types it offers the program for.
  WriteRegStr HKCU "${CLASSES}\Applications\${EXE}" "FriendlyAppName" "${PRODUCT}"
  WriteRegNone HKCU "${CLASSES}\Applications\${EXE}\SupportedTypes" ".ofd"
  WriteRegNone HKCU "${CLASSES}\Applications\${EXE}\SupportedTypes" ".pdf"
  !insertmacro OpenCommand "${CLASSES}\Applications\${EXE}"
  System::Call "${ASSOCIATIONS_CHANGED}"

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "Omvex"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\${EXE},0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

; Takes the value NAME off KEY, then KEY itself once nothing else is in it
; (another program's values and keys stay).
!macro RemoveValueAndEmptyKey KEY NAME
  DeleteRegValue HKCU "${KEY}" "${NAME}"
  DeleteRegKey /ifempty HKCU "${KEY}"
!macroend

Section "Uninstall"
  SetShellVarContext current
  Delete "$SMPROGRAMS\${PRODUCT}.lnk"

  ReadRegStr $0 HKCU "${CLASSES}\.ofd" ""
  ${If} $0 == "${PROGID_OFD}"
    DeleteRegValue HKCU "${CLASSES}\.ofd" ""
  ${EndIf}
  !insertmacro RemoveValueAndEmptyKey "${CLASSES}\.ofd\OpenWithProgids" "${PROGID_OFD}"
  DeleteRegKey /ifempty HKCU "${CLASSES}\.ofd"
  !insertmacro RemoveValueAndEmptyKey "${CLASSES}\.pdf\OpenWithProgids" "${PROGID_PDF}"
  DeleteRegKey /ifempty HKCU "${CLASSES}\.pdf"
  DeleteRegKey HKCU "${CLASSES}\${PROGID_OFD}"
  DeleteRegKey HKCU "${CLASSES}\${PROGID_PDF}"
  DeleteRegKey HKCU "${CLASSES}\Applications\${EXE}"
  DeleteRegKey /ifempty HKCU "${CLASSES}\Applications"
  System::Call "${ASSOCIATIONS_CHANGED}"

  Delete "$INSTDIR\${EXE}"
  ; The backup the program's own update leaves beside it.
  Delete "$INSTDIR\${EXE}.old"
  Delete "$INSTDIR\WebView2Loader.dll"
  Delete "$INSTDIR\uninstall.exe"
  ; Not recursive: anything the user put into the folder stays, and so does
  ; the folder then.
  RMDir "$INSTDIR"
  ; The per-user programs folder too, when nothing else is in it.
  RMDir "$LOCALAPPDATA\Programs"
  ; Last, so that an uninstall cut short can be run again from the list of
  ; programs.
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  DeleteRegKey /ifempty HKCU "Software\Microsoft\Windows\CurrentVersion\Uninstall"
SectionEnd
