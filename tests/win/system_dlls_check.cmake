# Fails unless the Windows program PROGRAM imports only DLLs that every
# Windows 10 and 11 has (the loader of WebView2 is loaded at run time, not
# imported): everything else is linked in statically. Run with the host's
# cmake: -DOBJDUMP=... -DPROGRAM=...
cmake_policy(VERSION 3.25)
execute_process(COMMAND ${OBJDUMP} -p ${PROGRAM} OUTPUT_VARIABLE dump RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "objdump -p ${PROGRAM} failed")
endif()
set(system_dlls advapi32 bcrypt comctl32 comdlg32 crypt32 gdi32 iphlpapi kernel32 msvcrt normaliz ole32 oleaut32
    secur32 shell32 shlwapi user32 uuid version winhttp wldap32 ws2_32)
string(REGEX MATCHALL "DLL Name: [^\n]+" names "${dump}")
set(foreign)
foreach(line IN LISTS names)
  string(REGEX REPLACE "DLL Name: ([^.]+)\\.[dD][lL][lL].*" "\\1" dll "${line}")
  string(TOLOWER "${dll}" dll)
  if(NOT dll IN_LIST system_dlls)
    list(APPEND foreign ${dll})
  endif()
endforeach()
if(NOT names)
  message(FATAL_ERROR "${PROGRAM}: no imports found")
endif()
if(foreign)
  message(FATAL_ERROR "${PROGRAM} needs DLLs that are not Windows' own: ${foreign}")
endif()
message(STATUS "${PROGRAM}: only system DLLs")
