# Turns one text file into a C++ source defining it as a NUL-terminated
# array: cmake -DIN=<file> -DOUT=<file.cpp> -DNAME=<symbol> -P embed_text.cmake
# (for scripts the host hands to the web view, kept as files of their own).
file(READ "${IN}" hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n" bytes "${bytes}")
set(content "// Generated from ${IN}; do not edit.\nextern const char ${NAME}[] = {\n${bytes}0x00};\n")
include(${CMAKE_CURRENT_LIST_DIR}/write_if_changed.cmake)
ov_write_if_changed("${OUT}" "${content}")
