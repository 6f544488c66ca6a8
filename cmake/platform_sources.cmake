# One file per platform where the code must differ: <name>_posix.cpp builds
# for Linux, <name>_win.cpp for Windows, and the rest everywhere.
function(ov_platform_sources var)
  set(kept)
  foreach(src IN LISTS ${var})
    if(WIN32 AND src MATCHES "_posix\\.cpp$")
      continue()
    elseif(NOT WIN32 AND src MATCHES "_win\\.cpp$")
      continue()
    endif()
    list(APPEND kept ${src})
  endforeach()
  set(${var} ${kept} PARENT_SCOPE)
endfunction()
