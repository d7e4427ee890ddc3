# Version strings compiled into our programs in place of version resources.
# tessaly_add_version_info(<target> DESCRIPTION <text>) adds to the program
# a block of the standard version values (FileVersion = the project version,
# FileDescription = <text>, CompanyName, ProductName ...) that
# GetFileVersionValue reads back from the program file.
configure_file("${CMAKE_CURRENT_LIST_DIR}/TessalyVersion.h.in"
  "${CMAKE_BINARY_DIR}/generated/TessalyVersion.h" @ONLY)

function(tessaly_add_version_info target)
  cmake_parse_arguments(V "" "DESCRIPTION" "" ${ARGN})
  foreach(text IN ITEMS "${V_DESCRIPTION}" "${target}")
    if(text MATCHES "[\"\\\\]")
      message(FATAL_ERROR "tessaly_add_version_info(${target}): no quotes or backslashes, please")
    endif()
  endforeach()
  set(TESSALY_FILE_DESCRIPTION "${V_DESCRIPTION}")
  set(TESSALY_INTERNAL_NAME "${target}")
  set(source "${CMAKE_CURRENT_BINARY_DIR}/${target}_version_info.cpp")
  configure_file("${CMAKE_CURRENT_FUNCTION_LIST_DIR}/VersionBlock.cpp.in" "${source}" @ONLY)
  target_sources(${target} PRIVATE "${source}")
  target_include_directories(${target} PRIVATE "${CMAKE_BINARY_DIR}/generated")
endfunction()
