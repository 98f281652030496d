# Run by CPack after it has installed the package's files and before it builds the package (the
# debug information is split off after this): removes the compilers' version notes (.comment),
# which a running program never reads, as Debian's own packaging tools do.
file(GLOB_RECURSE _files LIST_DIRECTORIES false "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*")
foreach(_file IN LISTS _files)
  file(READ "${_file}" _magic LIMIT 4 HEX)
  if(_magic STREQUAL "7f454c46")
    execute_process(COMMAND objcopy --remove-section=.comment "${_file}" RESULT_VARIABLE _result)
    if(NOT _result EQUAL 0)
      message(FATAL_ERROR "objcopy --remove-section=.comment ${_file} failed")
    endif()
  endif()
endforeach()
