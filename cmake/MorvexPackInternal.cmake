# morvex_pack(<name> {ENTRY <dll> [PATHS <path>...] | RUN <exe> PATHS <path>... | ATTACHED <file>}
#             [DEPENDS <dep>...] [SETTINGS <morvex_add_onefile() arguments>...])
# Packs <name>.exe into the build's bin directory with the host packer and the kit that
# this build made, through the same morvex_add_onefile() that users call; SETTINGS go
# to it unchanged (CONSOLE, GUI, UTF8, ICON, TARGET_SPEC, version information). Used for the
# sample and for the test executables; the target is pack_<name>.
include(${CMAKE_CURRENT_LIST_DIR}/MorvexOnefile.cmake)
set(MORVEX_ONEFILE_PACK ${MORVEX_PACK})

function(morvex_pack name)
  cmake_parse_arguments(PACK "" "ENTRY;RUN;ATTACHED" "PATHS;DEPENDS;SETTINGS" ${ARGN})
  if(PACK_ATTACHED)
    set(inputs ATTACHED_DATA ${PACK_ATTACHED})
  elseif(PACK_RUN)
    set(inputs RUN ${PACK_RUN} FILES ${PACK_PATHS})
  else()
    set(inputs ENTRY ${PACK_ENTRY} FILES ${PACK_PATHS})
  endif()
  morvex_add_onefile(pack_${name} ${inputs}
    OUTPUT ${MORVEX_BIN_DIR}/${name}.exe
    KIT ${MORVEX_KIT_DIR}
    LEVEL 3
    QUIET
    DEPENDS launcher_kit ${MORVEX_KIT_DIR}/kit.stamp ${PACK_DEPENDS}
    ${PACK_SETTINGS})
endfunction()
