# morvex_pack(<name> {ENTRY <dll> [PATHS <path>...] | ATTACHED <file>} [DEPENDS <dep>...])
# Packs <name>.exe into the build's bin directory with the host packer and the kit that
# this build made. Used for the sample and for the test executables.
function(morvex_pack name)
  cmake_parse_arguments(PACK "" "ENTRY;ATTACHED" "PATHS;DEPENDS" ${ARGN})
  set(output ${MORVEX_BIN_DIR}/${name}.exe)
  if(PACK_ATTACHED)
    set(inputs --attached-data ${PACK_ATTACHED})
  else()
    set(inputs ${PACK_ENTRY} ${PACK_PATHS})
  endif()
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${MORVEX_PACK} --kit ${MORVEX_KIT_DIR} --level 3 -o ${output} ${inputs}
    DEPENDS ${MORVEX_PACK} morvex-launcher $<TARGET_FILE:morvex-launcher> ${PACK_DEPENDS}
    COMMENT "Packing ${name}.exe"
    VERBATIM)
  add_custom_target(pack_${name} ALL DEPENDS ${output})
endfunction()
