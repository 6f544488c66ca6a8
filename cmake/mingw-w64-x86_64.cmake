# Cross-compiling for 64-bit Windows with Debian's mingw-w64 (posix threads:
# the win32 variant has no std::thread or std::mutex). The Windows
# dependencies live under OV_WIN_DEPS (scripts/win-deps.sh prints it).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(CMAKE_ASM_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_AR x86_64-w64-mingw32-ar CACHE FILEPATH "")
set(CMAKE_RANLIB x86_64-w64-mingw32-ranlib CACHE FILEPATH "")

if(NOT OV_WIN_DEPS AND DEFINED ENV{OV_WIN_DEPS})
  set(OV_WIN_DEPS $ENV{OV_WIN_DEPS})
endif()
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32 ${OV_WIN_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# pkg-config looks only at the cross prefix, never at the build machine's.
if(OV_WIN_DEPS)
  set(ENV{PKG_CONFIG_LIBDIR} "${OV_WIN_DEPS}/lib/pkgconfig:${OV_WIN_DEPS}/share/pkgconfig")
  set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
endif()
# Everything is linked statically, the C++ and mingw runtimes too, so the
# program needs nothing beside it but system DLLs.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
# Debian's mingw zlib ships a DLL import library beside the static one.
set(ZLIB_USE_STATIC_LIBS ON)
