# Package configuration of an installed Morvex onefile: the packer, the launcher kit and
# the entry library header under one prefix, and morvex_add_onefile() that uses them.
get_filename_component(_morvex_prefix "${CMAKE_CURRENT_LIST_DIR}/../../.." ABSOLUTE)
if(CMAKE_HOST_WIN32)
  set(MORVEX_ONEFILE_PACK "${_morvex_prefix}/bin/morvex-pack.exe")
else()
  set(MORVEX_ONEFILE_PACK "${_morvex_prefix}/bin/morvex-pack")
endif()
set(MORVEX_ONEFILE_KIT "${_morvex_prefix}/lib/morvex-onefile")
# For projects on Linux that build their entry library with Debian's mingw-w64, as the
# examples do; packing needs no toolchain.
set(MORVEX_ONEFILE_TOOLCHAIN "${CMAKE_CURRENT_LIST_DIR}/mingw-w64-x86_64.cmake")

if(NOT TARGET Morvex::onefile)
  # The header of include/morvex/onefile.h, for entry libraries.
  add_library(Morvex::onefile INTERFACE IMPORTED)
  set_target_properties(Morvex::onefile PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${_morvex_prefix}/include")
endif()

include("${CMAKE_CURRENT_LIST_DIR}/MorvexOnefile.cmake")
unset(_morvex_prefix)
