# Cross-builds for 64-bit Windows with Debian's mingw-w64 (the POSIX thread model, which
# std::thread and std::mutex need). libgcc, libstdc++ and winpthreads are linked statically, so
# the plug-in and the programs import only the system's own DLLs.
# Use: cmake -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake ...
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_SYSTEM_VERSION 10.0)

set(_tandrel_mingw x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${_tandrel_mingw}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_tandrel_mingw}-g++-posix)
set(CMAKE_RC_COMPILER ${_tandrel_mingw}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${_tandrel_mingw})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Windows 10 API level: GetSystemTimePreciseAsFileTime, WSAPoll, SRW locks.
add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00 UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX)
set(_tandrel_static "-static")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${_tandrel_static}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${_tandrel_static}")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "${_tandrel_static}")
# Release binaries ship without their symbol tables.
set(CMAKE_MODULE_LINKER_FLAGS_RELEASE_INIT "-s")
set(CMAKE_SHARED_LINKER_FLAGS_RELEASE_INIT "-s")
set(CMAKE_EXE_LINKER_FLAGS_RELEASE_INIT "-s")
