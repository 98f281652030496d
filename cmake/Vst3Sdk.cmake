# Builds the parts of Steinberg's VST 3 SDK that we use from the copy Debian ships
# in juce-modules-source-data. Nothing of the SDK lives in this repository.
#
# Targets: vst3sdk (interfaces + base + public.sdk classes), vst3sdk_hosting (host classes for tools/tests).

set(VST3_SDK_ROOT "" CACHE PATH "Folder holding pluginterfaces/, base/ and public.sdk/ of the VST 3 SDK")
if(NOT VST3_SDK_ROOT)
  find_path(_tandrel_vst3_sdk
    NAMES pluginterfaces/base/funknown.h
    PATHS /usr/share/juce/modules/juce_audio_processors/format_types/VST3_SDK
    NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
  if(_tandrel_vst3_sdk)
    set(VST3_SDK_ROOT "${_tandrel_vst3_sdk}" CACHE PATH "" FORCE)
  endif()
endif()
if(NOT VST3_SDK_ROOT OR NOT EXISTS "${VST3_SDK_ROOT}/pluginterfaces/base/funknown.h")
  message(FATAL_ERROR
    "VST 3 SDK not found. Install the Debian package 'juce-modules-source-data' "
    "(scripts/deps.sh does it) or set VST3_SDK_ROOT to a folder with pluginterfaces/, base/ and public.sdk/.")
endif()
message(STATUS "VST 3 SDK: ${VST3_SDK_ROOT}")

set(_sdk "${VST3_SDK_ROOT}")
add_library(vst3sdk STATIC
  ${_sdk}/pluginterfaces/base/conststringtable.cpp
  ${_sdk}/pluginterfaces/base/coreiids.cpp
  ${_sdk}/pluginterfaces/base/funknown.cpp
  ${_sdk}/pluginterfaces/base/ustring.cpp
  ${_sdk}/base/source/baseiids.cpp
  ${_sdk}/base/source/fbuffer.cpp
  ${_sdk}/base/source/fdebug.cpp
  ${_sdk}/base/source/fobject.cpp
  ${_sdk}/base/source/fstreamer.cpp
  ${_sdk}/base/source/fstring.cpp
  ${_sdk}/base/source/updatehandler.cpp
  ${_sdk}/base/thread/source/flock.cpp
  ${_sdk}/public.sdk/source/common/memorystream.cpp
  ${_sdk}/public.sdk/source/common/pluginview.cpp
  ${_sdk}/public.sdk/source/vst/vstbus.cpp
  ${_sdk}/public.sdk/source/vst/vstcomponent.cpp
  ${_sdk}/public.sdk/source/vst/vstcomponentbase.cpp
  ${_sdk}/public.sdk/source/vst/vsteditcontroller.cpp
  ${_sdk}/public.sdk/source/vst/vstinitiids.cpp
  ${_sdk}/public.sdk/source/vst/vstparameters.cpp
  # IIDs the headers declare but no SDK source above defines (editor, Linux run loop).
  ${PROJECT_SOURCE_DIR}/platform/vst3/sdkiids.cpp
)
set_target_properties(vst3sdk PROPERTIES POSITION_INDEPENDENT_CODE ON)
target_include_directories(vst3sdk SYSTEM PUBLIC ${_sdk})
target_compile_definitions(vst3sdk PUBLIC RELEASE=1)
# The SDK's own warnings are not ours to fix.
target_compile_options(vst3sdk PRIVATE -w)
find_package(Threads REQUIRED)
target_link_libraries(vst3sdk PUBLIC Threads::Threads ${CMAKE_DL_LIBS})

add_library(vst3sdk_hosting STATIC
  ${_sdk}/public.sdk/source/vst/hosting/hostclasses.cpp
  ${_sdk}/public.sdk/source/vst/hosting/pluginterfacesupport.cpp
)
set_target_properties(vst3sdk_hosting PROPERTIES POSITION_INDEPENDENT_CODE ON)
target_compile_options(vst3sdk_hosting PRIVATE -w)
target_link_libraries(vst3sdk_hosting PUBLIC vst3sdk)
