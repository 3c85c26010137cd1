# cmake -DBUILD_DIR=<host build tree> -DVERSION=<version> [-DOUT_DIR=<dir>] -P make-release.cmake
# Installs the kit with each host's packer into a staging directory and archives it:
# tar.gz for Linux, zip for Windows, each unpacking into one directory of its own name,
# into OUT_DIR (default: BUILD_DIR/release).
if(DEFINED OUT_DIR)
  set(out "${OUT_DIR}")
else()
  set(out "${BUILD_DIR}/release")
endif()
file(REMOVE_RECURSE "${out}")
foreach(release "linux;linux_packer;tar.gz;czf;gnutar" "windows;windows_packer;zip;cf;zip")
  list(GET release 0 host)
  list(GET release 1 packer)
  list(GET release 2 extension)
  list(GET release 3 mode)
  list(GET release 4 format)
  set(name "morvex-onefile-${VERSION}-${host}-x86_64")
  foreach(component kit ${packer})
    execute_process(
      COMMAND ${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${out}/stage/${name}" --component ${component}
      RESULT_VARIABLE installed)
    if(NOT installed EQUAL 0)
      message(FATAL_ERROR "installing ${component} for ${name} failed")
    endif()
  endforeach()
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E tar ${mode} "${out}/${name}.${extension}" --format=${format} "${name}"
    WORKING_DIRECTORY "${out}/stage" RESULT_VARIABLE archived)
  if(NOT archived EQUAL 0)
    message(FATAL_ERROR "archiving ${name} failed")
  endif()
endforeach()
file(REMOVE_RECURSE "${out}/stage")
