# tandrel_add_vst3_bundle(<target> [NAME <name>] SOURCES <files>... [RESOURCES <files>...]
#                         [LIBS <libraries>...] [EXPORTS <symbols>...] [INSTALL])
#
# Builds a VST 3 plug-in bundle:
#   ${CMAKE_BINARY_DIR}/<name>.vst3/Contents/<arch>-linux/<name>.so   (a MODULE library)
#   (on Windows .../Contents/x86_64-win/<name>.vst3, a DLL exporting GetPluginFactory, InitDll
#   and ExitDll, which the sources mark for export)
#   ${CMAKE_BINARY_DIR}/<name>.vst3/Contents/Resources/               (the RESOURCES, flat)
# The module links the platform layer and its entry points (vst3entry, vst3platform). Only
# GetPluginFactory, ModuleEntry, ModuleExit and the EXPORTS are exported; everything else,
# the SDK included, stays hidden inside the module. One of the SOURCES must define
# GetPluginFactory. With INSTALL, `cmake --install` (or the `install` target) copies the
# bundle into TANDREL_VST3_INSTALL_DIR (the environment variable of that name when set at
# configuration, else ~/.vst3).
# The target's property TANDREL_BUNDLE_DIR holds the bundle folder.

if(DEFINED ENV{TANDREL_VST3_INSTALL_DIR} AND NOT "$ENV{TANDREL_VST3_INSTALL_DIR}" STREQUAL "")
  set(_tandrel_install_default "$ENV{TANDREL_VST3_INSTALL_DIR}")
else()
  set(_tandrel_install_default "$ENV{HOME}/.vst3")
endif()
set(TANDREL_VST3_INSTALL_DIR "${_tandrel_install_default}" CACHE PATH "Where the install target puts VST 3 bundles")

function(tandrel_add_vst3_bundle target)
  cmake_parse_arguments(B "INSTALL" "NAME" "SOURCES;RESOURCES;LIBS;EXPORTS" ${ARGN})
  if(NOT B_NAME)
    set(B_NAME ${target})
  endif()

  if(WIN32)
    set(_arch x86_64-win)
  elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
    set(_arch x86_64-linux)
  elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64|ARM64)$")
    set(_arch aarch64-linux)
  elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^i.86$")
    set(_arch i386-linux)
  else()
    set(_arch ${CMAKE_SYSTEM_PROCESSOR}-linux)
  endif()
  set(_bundle ${CMAKE_BINARY_DIR}/${B_NAME}.vst3)
  set(_resources ${_bundle}/Contents/Resources)

  add_library(${target} MODULE ${B_SOURCES})
  target_link_libraries(${target} PRIVATE vst3entry vst3platform ${B_LIBS})
  tandrel_warnings(${target})
  if(WIN32)
    set(_suffix ".vst3")
  else()
    set(_suffix ".so")
  endif()
  set_target_properties(${target} PROPERTIES
    PREFIX ""
    SUFFIX "${_suffix}"
    OUTPUT_NAME ${B_NAME}
    # The generator expression keeps multi-configuration generators from adding a folder.
    LIBRARY_OUTPUT_DIRECTORY "$<1:${_bundle}/Contents/${_arch}>"
    RUNTIME_OUTPUT_DIRECTORY "$<1:${_bundle}/Contents/${_arch}>"
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON
    TANDREL_BUNDLE_DIR ${_bundle})

  if(NOT WIN32)
    # A version script hides every symbol the static libraries bring along, and -z defs finds a
    # missing definition at link time instead of at the host's dlopen.
    set(_exports GetPluginFactory ModuleEntry ModuleExit ${B_EXPORTS})
    set(_map "{\n  global:\n")
    foreach(sym IN LISTS _exports)
      string(APPEND _map "    ${sym};\n")
    endforeach()
    string(APPEND _map "  local:\n    *;\n};\n")
    set(_map_file ${CMAKE_CURRENT_BINARY_DIR}/${target}.exports.map)
    file(CONFIGURE OUTPUT ${_map_file} CONTENT "${_map}")
    target_link_options(${target} PRIVATE "LINKER:--version-script=${_map_file}" "LINKER:-z,defs")
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${_map_file})
  endif()

  set(_copied)
  foreach(res IN LISTS B_RESOURCES)
    get_filename_component(_src ${res} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    get_filename_component(_name ${res} NAME)
    # Build rules cannot name a file with "#" (high-resolution "name#2x.png" variants): such a copy
    # is tracked through a stamp file instead.
    set(_output ${_resources}/${_name})
    set(_touch)
    if(_name MATCHES "#")
      string(REPLACE "#" "_hash_" _stamp_name "${_name}")
      set(_output ${CMAKE_CURRENT_BINARY_DIR}/${target}_resources/${_stamp_name}.stamp)
      set(_touch COMMAND ${CMAKE_COMMAND} -E touch ${_output})
    endif()
    add_custom_command(OUTPUT ${_output}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${_resources} ${CMAKE_CURRENT_BINARY_DIR}/${target}_resources
      COMMAND ${CMAKE_COMMAND} -E copy_if_different ${_src} ${_resources}/${_name}
      ${_touch}
      DEPENDS ${_src}
      COMMENT "Bundle resource ${B_NAME}.vst3/Contents/Resources/${_name}"
      VERBATIM)
    list(APPEND _copied ${_output})
  endforeach()
  add_custom_target(${target}_resources
    COMMAND ${CMAKE_COMMAND} -E make_directory ${_resources}
    DEPENDS ${_copied}
    VERBATIM)
  add_dependencies(${target} ${target}_resources)

  if(B_INSTALL)
    install(DIRECTORY ${_bundle} DESTINATION ${TANDREL_VST3_INSTALL_DIR} USE_SOURCE_PERMISSIONS)
  endif()
endfunction()
