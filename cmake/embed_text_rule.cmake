# ov_embed_text(<out.cpp> <file> <symbol>): a build rule that turns `file`
# into a C++ source defining `symbol` as its text (embed_text.cmake), remade
# when the file changes.
function(ov_embed_text out file symbol)
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DIN=${file} -DOUT=${out} -DNAME=${symbol} -P ${CMAKE_SOURCE_DIR}/cmake/embed_text.cmake
    DEPENDS ${file} ${CMAKE_SOURCE_DIR}/cmake/embed_text.cmake
    VERBATIM)
endfunction()
