# Settings of the Windows (mingw-w64) build; see cmake/mingw-w64-x86_64.cmake.
#
# Programs the build or the tests run go through Wine, with a prefix of the build's own
# (created on first use, about 10 s) and Wine's messages off.
if(CMAKE_CROSSCOMPILING)
  set(TANDREL_WINEPREFIX "${CMAKE_BINARY_DIR}/wineprefix" CACHE PATH "Wine prefix the build's Windows programs run in")
  set(CMAKE_CROSSCOMPILING_EMULATOR "${PROJECT_SOURCE_DIR}/scripts/wine-run.sh;${TANDREL_WINEPREFIX}")
endif()

# Header-only packages of the build machine (Debian's). Their own targets would put /usr/include,
# with the build machine's C library, on the include path: these targets see only the packages'
# own folders. find_package then finds the targets defined and adds nothing.
set(_host_headers "${CMAKE_BINARY_DIR}/host-headers")
file(MAKE_DIRECTORY "${_host_headers}")
foreach(_entry "nlohmann_json:nlohmann_json:nlohmann" "CLI11:CLI11:CLI")
  string(REPLACE ":" ";" _entry "${_entry}")
  list(GET _entry 0 _pkg)
  list(GET _entry 1 _target)
  list(GET _entry 2 _folder)
  if(EXISTS /usr/share/cmake/${_pkg} AND EXISTS /usr/include/${_folder})
    set(${_pkg}_DIR /usr/share/cmake/${_pkg} CACHE PATH "")
    file(CREATE_LINK /usr/include/${_folder} "${_host_headers}/${_folder}" SYMBOLIC)
    add_library(${_pkg}::${_target} INTERFACE IMPORTED GLOBAL)
    target_include_directories(${_pkg}::${_target} SYSTEM INTERFACE "${_host_headers}")
  endif()
endforeach()
