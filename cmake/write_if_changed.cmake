# ov_write_if_changed(<file> <content>): writes `content` unless the file
# already holds it, so that what depends on a generated source is rebuilt
# only when the source really changed. For the generators run in script mode.
function(ov_write_if_changed file content)
  if(EXISTS "${file}")
    file(READ "${file}" old)
    if(old STREQUAL content)
      return()
    endif()
  endif()
  file(WRITE "${file}" "${content}")
endfunction()
