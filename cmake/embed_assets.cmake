# Turns a directory (frontend/dist) into a C++ table of embedded files.
# Run in script mode: cmake -DDIST=<dir> -DOUT=<file.cpp> [-DFORMAT=pe] -P embed_assets.cmake
# The bytes are pulled in with the assembler's .incbin, which keeps the build
# fast for megabytes of assets; each file's digest is written next to it, so a
# changed file changes the generated source and triggers a rebuild.
# FORMAT pe (Windows) puts the bytes in the read-only data section of PE/COFF
# (.rdata), whose assembler has no section stack (.previous) and no symbol
# visibility; the compiler's own code stands in .text around them. ELF (the
# default) keeps them in .rodata, hidden from other modules.
if(NOT IS_DIRECTORY "${DIST}" OR NOT EXISTS "${DIST}/index.html")
  message(FATAL_ERROR "page build missing: ${DIST}/index.html (run the page build first)")
endif()
file(GLOB_RECURSE files RELATIVE "${DIST}" "${DIST}/*")
list(SORT files)  # byte order: the lookup is a binary search
if(FORMAT STREQUAL "pe")
  set(open_section ".section .rdata,\\\"dr\\\"\\n")
  set(close_section ".text\\n")
  set(hide "")
else()
  set(open_section ".section .rodata\\n")
  set(close_section ".previous\\n")
  set(hide ".hidden ov_asset_@\\n")
endif()
set(asm "")
set(table "")
set(i 0)
foreach(rel IN LISTS files)
  set(abs "${DIST}/${rel}")
  file(SHA256 "${abs}" digest)
  file(SIZE "${abs}" size)
  string(APPEND asm "// ${rel} ${size} ${digest}\n")
  string(REPLACE "@" "${i}" hidden "${hide}")
  string(APPEND asm "asm(\"${open_section}.balign 16\\n.globl ov_asset_${i}\\n${hidden}ov_asset_${i}:\\n.incbin \\\"${abs}\\\"\\n.byte 0\\n${close_section}\");\n")
  string(APPEND asm "extern \"C\" const unsigned char ov_asset_${i}[];\n")
  string(APPEND table "    {\"${rel}\", ov_asset_${i}, ${size}u},\n")
  math(EXPR i "${i} + 1")
endforeach()
set(content "// Generated from frontend/dist; do not edit.\n#include \"shell/assets.h\"\n\n${asm}\nnamespace {\nconst shell::Asset kEntries[] = {\n${table}};\n}  // namespace\n\nconst shell::AssetTable kEmbeddedAssets{kEntries, ${i}u};\n")
include(${CMAKE_CURRENT_LIST_DIR}/write_if_changed.cmake)
ov_write_if_changed("${OUT}" "${content}")
