# The Windows build: cross-compiled with mingw-w64 (cmake/mingw-w64-x86_64.cmake)
# against the static libraries that scripts/win-deps.sh builds. It holds the
# host's core (the service client, imaging without OCR, the merged document,
# the ledger, the spreadsheet, the signatures, and the bound object App with
# all its methods, the update and helper mode among them), the WebView2
# backend's pieces, and their tests, which run under Wine
# (CMAKE_CROSSCOMPILING_EMULATOR) or on Windows.
if(NOT OV_WIN_DEPS)
  message(FATAL_ERROR "OV_WIN_DEPS is not set: configure with the folder scripts/win-deps.sh prints")
endif()

find_package(PkgConfig REQUIRED)
find_package(ZLIB REQUIRED)
find_package(CURL REQUIRED CONFIG)
set(OPENSSL_USE_STATIC_LIBS TRUE)
find_package(OpenSSL REQUIRED)
find_package(nlohmann_json 3 REQUIRED)
find_package(Threads REQUIRED)
# libzip as a static library target of its own (under the name the layers
# use), so that the linker sees zlib after it. Its header must not declare
# its functions as DLL imports (ZIP_STATIC).
find_library(OV_LIBZIP zip REQUIRED)
find_path(OV_LIBZIP_INCLUDE zip.h REQUIRED)
add_library(PkgConfig::LIBZIP STATIC IMPORTED)
set_target_properties(PkgConfig::LIBZIP PROPERTIES IMPORTED_LOCATION ${OV_LIBZIP}
  INTERFACE_INCLUDE_DIRECTORIES ${OV_LIBZIP_INCLUDE} INTERFACE_COMPILE_DEFINITIONS ZIP_STATIC
  INTERFACE_LINK_LIBRARIES "ZLIB::ZLIB;bcrypt;advapi32")
# Static libcrypto's own needs on Windows.
target_link_libraries(OpenSSL::Crypto INTERFACE ws2_32 crypt32 bcrypt)

add_library(ov_config INTERFACE)
target_include_directories(ov_config INTERFACE ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/generated)
# Windows 10 and later; wide-character Win32 calls throughout.
target_compile_definitions(ov_config INTERFACE _WIN32_WINNT=0x0A00 WINVER=0x0A00 UNICODE _UNICODE NOMINMAX
                           WIN32_LEAN_AND_MEAN)
target_link_libraries(ov_config INTERFACE nlohmann_json::nlohmann_json Threads::Threads shell32 ole32)

add_subdirectory(clientlib/auth)

# The WebView2 backend's pieces written so far (shell/win/), against the SDK
# that scripts/win-deps.sh restores from NuGet.
set(OV_WEBVIEW2_SDK ${OV_WIN_DEPS}/webview2)
if(NOT EXISTS ${OV_WEBVIEW2_SDK}/include/WebView2.h)
  message(FATAL_ERROR "no WebView2 SDK under ${OV_WEBVIEW2_SDK}: run scripts/win-deps.sh")
endif()
add_library(ov_shell_core STATIC ${CMAKE_SOURCE_DIR}/shell/assets.cpp ${CMAKE_SOURCE_DIR}/shell/path_text.cpp
            ${CMAKE_SOURCE_DIR}/shell/single_instance.cpp ${CMAKE_SOURCE_DIR}/shell/source_route.cpp)
target_link_libraries(ov_shell_core PUBLIC ov_config)

# The host's core, from the same folders as on Linux: imaging (without
# OpenCV and Tesseract), the merged document, the ledger, the spreadsheet,
# the signatures, and the bound object with all its methods.
# Their pkg-config targets are made here first (the folders' own calls then
# find them made), with what the static libraries' files name only for
# static links.
find_package(JPEG REQUIRED)
set_target_properties(JPEG::JPEG PROPERTIES IMPORTED_GLOBAL TRUE)
# Debian's mingw zlib has its pkg-config file beside its library.
set(ENV{PKG_CONFIG_LIBDIR} "$ENV{PKG_CONFIG_LIBDIR}:/usr/x86_64-w64-mingw32/lib/pkgconfig")
foreach(pair QPDF:libqpdf SIGNATURES_QPDF:libqpdf LIBXML2:libxml-2.0 XLSXWRITER:xlsxwriter SQLITE3:sqlite3
        LIBPNG:libpng LIBEXIF:libexif)
  string(REPLACE ":" ";" pair ${pair})
  list(GET pair 0 prefix)
  list(GET pair 1 module)
  pkg_check_modules(${prefix} REQUIRED IMPORTED_TARGET GLOBAL ${module})
endforeach()
# Their link lines named in full: each static library a target of its own
# that names what it needs (so the linker sees those after it; and a bare
# "-lz" would find mingw's DLL import library of zlib first).
function(ov_static_library name file)
  add_library(ov_win_${name} STATIC IMPORTED GLOBAL)
  set_target_properties(ov_win_${name} PROPERTIES IMPORTED_LOCATION ${OV_WIN_DEPS}/lib/${file}
                        INTERFACE_LINK_LIBRARIES "${ARGN}")
endfunction()
ov_static_library(qpdf libqpdf.a JPEG::JPEG ZLIB::ZLIB)
ov_static_library(xml2 libxml2.a ws2_32)
ov_static_library(xlsxwriter libxlsxwriter.a OpenSSL::Crypto ZLIB::ZLIB)
ov_static_library(png libpng16.a ZLIB::ZLIB)
set_property(TARGET PkgConfig::QPDF PkgConfig::SIGNATURES_QPDF PROPERTY INTERFACE_LINK_LIBRARIES ov_win_qpdf)
set_property(TARGET PkgConfig::LIBXML2 PROPERTY INTERFACE_LINK_LIBRARIES ov_win_xml2)
set_property(TARGET PkgConfig::XLSXWRITER PROPERTY INTERFACE_LINK_LIBRARIES ov_win_xlsxwriter)
set_property(TARGET PkgConfig::LIBPNG PROPERTY INTERFACE_LINK_LIBRARIES ov_win_png)
add_subdirectory(imaging)
add_subdirectory(sheets)
add_subdirectory(ledger)
add_subdirectory(workbook)
add_subdirectory(signatures)
add_subdirectory(app)
# The page's half of the bridge and window.shell's script, handed to the
# view as text.
ov_embed_text(${CMAKE_BINARY_DIR}/generated/bridge_script_win.cpp ${CMAKE_SOURCE_DIR}/shell/win/bridge.js kBridgeScript)
ov_embed_text(${CMAKE_BINARY_DIR}/generated/bridge_shell_script.cpp ${CMAKE_SOURCE_DIR}/shell/bridge_shell.js
              kBridgeShellScript)
file(GLOB OV_SHELL_WIN_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/shell/win/*.cpp)
add_library(ov_shell_win STATIC ${OV_SHELL_WIN_SOURCES} ${CMAKE_BINARY_DIR}/generated/bridge_script_win.cpp
            ${CMAKE_BINARY_DIR}/generated/bridge_shell_script.cpp)
target_include_directories(ov_shell_win SYSTEM PUBLIC ${OV_WEBVIEW2_SDK}/include ${OV_WIN_DEPS}/include/webview2-shim)
target_link_libraries(ov_shell_win PUBLIC ov_shell_core ov_clientlib CURL::libcurl user32 gdi32 shlwapi shell32 ole32
                      oleaut32 uuid)
# The loader goes beside the programs that use it (loaded at run time).
set(OV_WEBVIEW2_LOADER ${OV_WEBVIEW2_SDK}/x64/WebView2Loader.dll)

# The page, embedded in the program's read-only data.
include(${CMAKE_SOURCE_DIR}/cmake/page_assets.cmake)

# The program: a GUI-subsystem executable with a wide-character entry
# (app/main_win.cpp), the loader of WebView2 beside it.
# Its resources (packaging/win/invoice-print.rc.in): the icon in six sizes
# rendered from the SVG, the manifest, the version block.
find_program(OV_RSVG_CONVERT rsvg-convert REQUIRED)
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(OV_WIN_RES ${CMAKE_BINARY_DIR}/win-resources)
set(OV_WIN_ICON ${OV_WIN_RES}/invoice-print.ico)
set(OV_WIN_MANIFEST ${CMAKE_SOURCE_DIR}/packaging/win/invoice-print.manifest)
set(_pngs)
foreach(size 16 24 32 48 64 256)
  add_custom_command(
    OUTPUT ${OV_WIN_RES}/icon-${size}.png
    COMMAND ${CMAKE_COMMAND} -E make_directory ${OV_WIN_RES}
    COMMAND ${OV_RSVG_CONVERT} -w ${size} -h ${size} -o ${OV_WIN_RES}/icon-${size}.png
            ${CMAKE_SOURCE_DIR}/packaging/omvex-invoice-print.svg
    DEPENDS ${CMAKE_SOURCE_DIR}/packaging/omvex-invoice-print.svg
    VERBATIM)
  list(APPEND _pngs ${OV_WIN_RES}/icon-${size}.png)
endforeach()
add_custom_command(
  OUTPUT ${OV_WIN_ICON}
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/packaging/win/make_ico.py ${OV_WIN_ICON} ${_pngs}
  DEPENDS ${_pngs} ${CMAKE_SOURCE_DIR}/packaging/win/make_ico.py
  VERBATIM)
configure_file(${CMAKE_SOURCE_DIR}/packaging/win/invoice-print.rc.in ${OV_WIN_RES}/invoice-print.rc @ONLY)
set_source_files_properties(${OV_WIN_RES}/invoice-print.rc PROPERTIES OBJECT_DEPENDS "${OV_WIN_ICON};${OV_WIN_MANIFEST}")
add_executable(invoice-print WIN32 ${CMAKE_SOURCE_DIR}/app/main_win.cpp ${OV_WIN_RES}/invoice-print.rc)
target_link_libraries(invoice-print PRIVATE ov_app ov_shell_win ov_assets)
target_link_options(invoice-print PRIVATE -municode)
set_target_properties(invoice-print PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
add_custom_command(TARGET invoice-print POST_BUILD
  COMMAND ${CMAKE_COMMAND} -E copy_if_different ${OV_WEBVIEW2_LOADER} ${CMAKE_BINARY_DIR}/WebView2Loader.dll
  VERBATIM)

if(OV_BUILD_TESTS)
  enable_testing()
  add_subdirectory(tests/win)
endif()
