# The one place the version is set is project(VERSION) in the top CMakeLists.txt. This module
# derives every form of it the build and the packages use:
#   TANDREL_VERSION        four parts (1.0.2.0): the VST 3 class records, moduleinfo.json
#   TANDREL_VERSION_SHORT  three parts (1.0.2): the editor, tandrel-companion --version, the
#                          Debian package and the Windows zip (TandrelBridge-<short>-windows-x64.zip)
# and writes source/factory/version.h.in to <build>/generated/factory/version.h. Targets that
# include "factory/version.h" link tandrel_version.

set(TANDREL_VERSION "${PROJECT_VERSION}")
set(TANDREL_VERSION_SHORT "${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}")

configure_file(${PROJECT_SOURCE_DIR}/source/factory/version.h.in
               ${PROJECT_BINARY_DIR}/generated/factory/version.h @ONLY)
add_library(tandrel_version INTERFACE)
target_include_directories(tandrel_version INTERFACE ${PROJECT_BINARY_DIR}/generated)
