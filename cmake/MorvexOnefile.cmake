# morvex_add_onefile(): packs an entry library and the files beside it, or an executable
# and what it needs, into one self-unpacking .exe as a target of the calling project.
#
#   morvex_add_onefile(<target>
#     ENTRY <dll target or file>      the entry library (exports run_code)
#     | RUN <exe target or file>      or: the executable that runs, packed among FILES,
#                                     whose subsystem, icon and version information the
#                                     .exe takes unless the settings below say otherwise
#     [FILES <file or dir>...]        packed beside it; a directory keeps its name
#     [OUTPUT <file>]                 default: <target>.exe in the runtime output directory
#     [MANIFEST_NAME <name>]          default: the output's base name
#     [LEVEL <1-22>] [THREADS <n>]    compression level and workers
#     [KIT <dir>]                     default: MORVEX_ONEFILE_KIT, or the packer's own
#     [ATTACHED_DATA <file>]          instead of ENTRY or RUN and FILES: embed prepared attached data
#     [CONSOLE | GUI]                 the console or the GUI subsystem (default: GUI, no console
#                                     window; with RUN the executable's own)
#     [UTF8]                          UTF-8 as the active code page (the manifest's activeCodePage)
#     [TARGET_SPEC <spec>]            where each run unpacks, e.g. "{CACHE_DIR}\\app\\run_{PID}_{RANDOM}"
#     [CACHED [CACHE_LOCATION <spec>]] unpack once per content into a per-user cache and start
#                                     from there (instead of TARGET_SPEC); the cache lives in
#                                     CACHE_LOCATION, default "{CACHE_DIR}\\morvex-onefile\\<manifest name>"
#     [NO_PROGRESS]                   show nothing while a long first start unpacks (default: a
#                                     window, or a line on the console, after 0.4 s)
#     [ICON <file.ico>]               the executable's icon
#     [SPLASH <file.png|file.bmp>]    a picture the progress window shows from the first moment of a start
#     [FILE_VERSION <a.b.c.d>] [PRODUCT_VERSION <a.b.c.d>]
#     [PRODUCT_NAME <text>] [COMPANY_NAME <text>]
#     [FILE_DESCRIPTION <text>] [COPYRIGHT <text>]   version information
#     [DEPENDS <dependency>...]       more reasons to pack again
#     [QUIET])                        no summary in the build log
#
# Texts are passed to the packer as they are (CMake lists aside: a ";" splits a value),
# and the packer checks them with the rest before it writes anything. A backslash in a
# quoted CMake argument is written twice.
#
# The packer is MORVEX_ONEFILE_PACK (find_package(MorvexOnefile) sets it), on Linux or
# Windows hosts alike. It starts no other program: the project needs a compiler for its
# own entry library only, any that builds x86-64 Windows DLLs. Files inside FILES
# directories are found when the project is configured; adding or removing one re-runs
# the configuration by itself.
function(morvex_add_onefile target)
  set(settings TARGET_SPEC CACHE_LOCATION FILE_VERSION PRODUCT_VERSION PRODUCT_NAME COMPANY_NAME FILE_DESCRIPTION COPYRIGHT)
  # Each flag is the packer's option of the same name.
  set(flags QUIET CONSOLE GUI UTF8 CACHED NO_PROGRESS)
  cmake_parse_arguments(ARG "${flags}"
                        "ENTRY;RUN;OUTPUT;MANIFEST_NAME;LEVEL;THREADS;KIT;ATTACHED_DATA;ICON;SPLASH;${settings}"
                        "FILES;DEPENDS" ${ARGN})
  if(ARG_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "morvex_add_onefile(${target}): unknown arguments ${ARG_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT MORVEX_ONEFILE_PACK)
    message(FATAL_ERROR "morvex_add_onefile(${target}): MORVEX_ONEFILE_PACK is not set; "
                        "call find_package(MorvexOnefile) first")
  endif()
  set(given)
  foreach(key ENTRY RUN ATTACHED_DATA)
    if(NOT "${ARG_${key}}" STREQUAL "")
      list(APPEND given ${key})
    endif()
  endforeach()
  list(LENGTH given given_count)
  if(given_count GREATER 1)
    list(JOIN given " and " given_text)
    message(FATAL_ERROR "morvex_add_onefile(${target}): give one of ENTRY, RUN and ATTACHED_DATA, not ${given_text}")
  endif()
  if(given_count EQUAL 0)
    message(FATAL_ERROR "morvex_add_onefile(${target}): ENTRY (or RUN) is required")
  endif()
  if(ARG_CONSOLE AND ARG_GUI)
    message(FATAL_ERROR "morvex_add_onefile(${target}): give CONSOLE or GUI, not both")
  endif()

  set(output "${ARG_OUTPUT}")
  if("${output}" STREQUAL "")
    set(output_dir "${CMAKE_RUNTIME_OUTPUT_DIRECTORY}")
    if("${output_dir}" STREQUAL "")
      set(output_dir "${CMAKE_CURRENT_BINARY_DIR}")
    endif()
    set(output "${output_dir}/${target}.exe")
  endif()

  set(options)
  set(depends ${MORVEX_ONEFILE_PACK} ${ARG_DEPENDS})
  if(NOT "${ARG_KIT}" STREQUAL "")
    # A kit of the caller's own making; the caller's DEPENDS say when it changes.
    list(APPEND options --kit ${ARG_KIT})
  elseif(NOT "${MORVEX_ONEFILE_KIT}" STREQUAL "")
    set(kit ${MORVEX_ONEFILE_KIT})
    list(APPEND options --kit ${kit})
    list(APPEND depends ${kit}/kit.stamp)
  endif()
  foreach(pair "MANIFEST_NAME;--manifest-name" "LEVEL;--level" "THREADS;--threads")
    list(GET pair 0 key)
    list(GET pair 1 option)
    if(NOT "${ARG_${key}}" STREQUAL "")
      list(APPEND options ${option} ${ARG_${key}})
    endif()
  endforeach()
  # Given, even as an empty text, a setting reaches the packer, which says what is wrong.
  foreach(key IN LISTS settings)
    if(DEFINED ARG_${key} OR key IN_LIST ARG_KEYWORDS_MISSING_VALUES)
      string(TOLOWER "--${key}" option)
      string(REPLACE "_" "-" option "${option}")
      list(APPEND options ${option} "${ARG_${key}}")
    endif()
  endforeach()
  foreach(key ICON SPLASH)
    if(NOT "${ARG_${key}}" STREQUAL "")
      get_filename_component(picture "${ARG_${key}}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
      string(TOLOWER "--${key}" option)
      list(APPEND options ${option} ${picture})
      list(APPEND depends ${picture})
    endif()
  endforeach()
  foreach(flag IN LISTS flags)
    if(ARG_${flag})
      string(TOLOWER "--${flag}" option)
      string(REPLACE "_" "-" option "${option}")
      list(APPEND options ${option})
    endif()
  endforeach()

  set(inputs)
  # The packer runs in the binary directory: relative paths are made absolute first, as
  # the source directory's, except generator expressions, which CMake resolves.
  foreach(key ENTRY RUN ATTACHED_DATA)
    if(NOT "${ARG_${key}}" STREQUAL "" AND NOT TARGET "${ARG_${key}}" AND NOT "${ARG_${key}}" MATCHES "^\\$<")
      get_filename_component(ARG_${key} "${ARG_${key}}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
    endif()
  endforeach()
  if(NOT "${ARG_ATTACHED_DATA}" STREQUAL "")
    list(APPEND inputs --attached-data ${ARG_ATTACHED_DATA})
    list(APPEND depends ${ARG_ATTACHED_DATA})
  else()
    # The entry library is the first input; the executable to run is an option, found
    # among the FILES.
    foreach(key ENTRY RUN)
      if("${ARG_${key}}" STREQUAL "")
        continue()
      endif()
      set(file ${ARG_${key}})
      if(TARGET ${file})
        set(file $<TARGET_FILE:${file}>)
      endif()
      if(key STREQUAL "RUN")
        list(APPEND options --run ${file})
      else()
        list(APPEND inputs ${file})
      endif()
      list(APPEND depends ${ARG_${key}})
    endforeach()
    foreach(path IN LISTS ARG_FILES)
      # A generator expression (a target's file) is already a full path once evaluated.
      if(NOT path MATCHES "^\\$<")
        get_filename_component(path "${path}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
      endif()
      list(APPEND inputs ${path})
      if(IS_DIRECTORY "${path}")
        file(GLOB_RECURSE found LIST_DIRECTORIES false CONFIGURE_DEPENDS "${path}/*")
        list(APPEND depends ${found})
      else()
        list(APPEND depends ${path})
      endif()
    endforeach()
  endif()

  get_filename_component(output_name "${output}" NAME)
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${MORVEX_ONEFILE_PACK} ${options} -o ${output} ${inputs}
    DEPENDS ${depends}
    COMMENT "Packing ${output_name}"
    VERBATIM)
  add_custom_target(${target} ALL DEPENDS ${output})
endfunction()
