# vesko_add_installer(<target>
#   [OUTPUT_DIRECTORY <dir>] [OUTPUT_NAME <name>] [VERSION <v>] [UPDATE_URL <url> | NO_UPDATE_URL]
#   [UPDATE_KEY <pem> | NO_UPDATE_KEY] [UPDATE_TIME_LIMIT_MS <ms>] [UPDATE_PROGRESS_LIMIT_MS <ms>]
#   [PAYLOAD_FILE <bytes> | PRODUCT_DIR <folder>]
#   [DEPENDS <targets...>])
#
# Links the program with one embedded payload, version, update channel and
# set of release keys, so the main installer and every test variant (damaged
# payloads, other versions, other keys) come from the one build tree. Without
# a payload the installer carries none; without a key it asks for no
# signature. UPDATE_TIME_LIMIT_MS shortens the update's limit on a request's
# exchange (to its head, or a small document's end), UPDATE_PROGRESS_LIMIT_MS
# the window in which a download must make progress (for tests, each alone,
# so that a test of one limit leaves the other its ample room); without them
# the program's own, one minute, holds.
set(VESKO_CMAKE_DIR ${CMAKE_CURRENT_LIST_DIR})
set(VESKO_BUILD_INSTALLER ${CMAKE_SOURCE_DIR}/payload/build-installer)
find_program(VESKO_PYTHON NAMES python3 PATHS /usr/bin NO_DEFAULT_PATH)
if(NOT VESKO_PYTHON)
  find_program(VESKO_PYTHON NAMES python3 REQUIRED)
endif()
if(WIN32)
  enable_language(RC)
endif()

# The entry point, compiled once for every installer of the tree (the
# resources, which carry each installer's version, are compiled per installer).
add_library(vesko_entry OBJECT ${VESKO_ENTRY_SOURCE})
target_link_libraries(vesko_entry PUBLIC vesko_core)

# The release keys of a PEM file as C++ initializers, checked when CMake
# runs: a malformed key file stops the build here, not at a user's update.
# Sets <prefix>_COUNT and <prefix>_INITIALIZERS.
function(vesko_update_key_initializers key_file prefix)
  set(count 0)
  set(initializers "")
  if(key_file)
    get_filename_component(key_file "${key_file}" ABSOLUTE)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${key_file}")
    execute_process(COMMAND ${VESKO_PYTHON} ${VESKO_CMAKE_DIR}/embed_update_keys.py "${key_file}"
                    RESULT_VARIABLE status OUTPUT_VARIABLE keys ERROR_VARIABLE problem)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "${problem}")
    endif()
    string(FIND "${keys}" "|" bar)
    string(SUBSTRING "${keys}" 0 ${bar} count)
    math(EXPR bar "${bar} + 1")
    string(SUBSTRING "${keys}" ${bar} -1 initializers)
  endif()
  set(${prefix}_COUNT ${count} PARENT_SCOPE)
  set(${prefix}_INITIALIZERS "${initializers}" PARENT_SCOPE)
endfunction()

# The two generated sources of one variant, in `out_sources`: its payload,
# version, update channel, release keys and time limits (see
# installer_variant.cpp.in and payload.S.in).
function(vesko_variant_sources work payload version update_url update_key time_limit_ms progress_limit_ms out_sources)
  set(VARIANT_UPDATE_TIME_LIMIT_MS "${time_limit_ms}")
  if(NOT VARIANT_UPDATE_TIME_LIMIT_MS)
    set(VARIANT_UPDATE_TIME_LIMIT_MS 0)
  endif()
  set(VARIANT_UPDATE_PROGRESS_LIMIT_MS "${progress_limit_ms}")
  if(NOT VARIANT_UPDATE_PROGRESS_LIMIT_MS)
    set(VARIANT_UPDATE_PROGRESS_LIMIT_MS 0)
  endif()
  set(VARIANT_VERSION "${version}")
  set(VARIANT_UPDATE_URL "${update_url}")
  set(VARIANT_PAYLOAD "${payload}")
  vesko_update_key_initializers("${update_key}" VARIANT_UPDATE_KEY)
  # The build information a release tool reads from the file; a channel that
  # the update's URL rule refuses stops the build here.
  set(VARIANT_BUILD_RECORD ${work}/build-record.json)
  if(update_key)
    get_filename_component(update_key "${update_key}" ABSOLUTE)
  endif()
  execute_process(COMMAND ${VESKO_PYTHON} ${VESKO_CMAKE_DIR}/build_record.py "${version}" "${update_url}"
                          "${update_key}" ${VARIANT_BUILD_RECORD}
                  RESULT_VARIABLE status ERROR_VARIABLE problem)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${problem}")
  endif()
  configure_file(${VESKO_CMAKE_DIR}/installer_variant.cpp.in ${work}/variant.cpp @ONLY)
  configure_file(${VESKO_CMAKE_DIR}/payload.S.in ${work}/payload.S @ONLY)
  set_source_files_properties(${work}/payload.S PROPERTIES OBJECT_DEPENDS "${payload};${VARIANT_BUILD_RECORD}")
  if(WIN32)
    vesko_version_resource_header(${work} "${version}")
  endif()
  set(${out_sources} ${work}/variant.cpp ${work}/payload.S PARENT_SCOPE)
endfunction()

# installer_version.h in `work`, for the version resource of
# src/platform/vesko-setup.rc: the version as text and as four numbers (the
# leading numbers of "0.2.0-rc1", then zeros).
function(vesko_version_resource_header work version)
  string(REPLACE "\"" "\"\"" text "${version}")
  string(REGEX MATCH "^[0-9]+(\\.[0-9]+)?(\\.[0-9]+)?(\\.[0-9]+)?" numbers "${version}")
  string(REPLACE "." ";" numbers "${numbers}")
  list(LENGTH numbers count)
  while(count LESS 4)
    list(APPEND numbers 0)
    math(EXPR count "${count} + 1")
  endwhile()
  set(fields "")
  foreach(number IN LISTS numbers)
    if(number GREATER 65535)
      set(number 65535)
    endif()
    list(APPEND fields ${number})
  endforeach()
  list(JOIN fields "," fields)
  file(CONFIGURE OUTPUT ${work}/installer_version.h
       CONTENT "#define VESKO_VERSION_TEXT \"@text@\"\n#define VESKO_VERSION_NUMBERS @fields@\n" @ONLY)
endfunction()

function(vesko_add_installer target)
  cmake_parse_arguments(arg "NO_UPDATE_URL;NO_UPDATE_KEY"
    "OUTPUT_DIRECTORY;OUTPUT_NAME;VERSION;UPDATE_URL;UPDATE_KEY;UPDATE_TIME_LIMIT_MS;UPDATE_PROGRESS_LIMIT_MS;PAYLOAD_FILE;PRODUCT_DIR"
    "DEPENDS"
    ${ARGN})
  if(NOT DEFINED arg_VERSION)
    set(arg_VERSION "${VESKO_SETUP_VERSION}")
  endif()
  if(arg_NO_UPDATE_URL)
    set(arg_UPDATE_URL "")
  elseif(NOT DEFINED arg_UPDATE_URL)
    set(arg_UPDATE_URL "${VESKO_UPDATE_URL}")
  endif()
  if(arg_NO_UPDATE_KEY)
    set(arg_UPDATE_KEY "")
  elseif(NOT DEFINED arg_UPDATE_KEY)
    set(arg_UPDATE_KEY "${VESKO_UPDATE_KEY}")
  endif()
  if(NOT arg_OUTPUT_NAME)
    set(arg_OUTPUT_NAME ${target})
  endif()
  set(work ${CMAKE_CURRENT_BINARY_DIR}/${target}.variant)
  file(MAKE_DIRECTORY ${work})

  if(arg_PAYLOAD_FILE)
    get_filename_component(payload "${arg_PAYLOAD_FILE}" ABSOLUTE)
  elseif(arg_PRODUCT_DIR)
    set(payload ${work}/payload.gz)
    file(GLOB_RECURSE product_files CONFIGURE_DEPENDS "${arg_PRODUCT_DIR}/*")
    add_custom_command(OUTPUT ${payload}
      COMMAND ${VESKO_PYTHON} ${VESKO_BUILD_INSTALLER} "${arg_PRODUCT_DIR}" -o ${payload}
      DEPENDS ${VESKO_BUILD_INSTALLER} ${product_files} ${arg_DEPENDS}
      COMMENT "Packing ${arg_PRODUCT_DIR} for ${target}")
  else()
    set(payload ${work}/empty.payload)
    file(TOUCH ${payload})
  endif()

  vesko_variant_sources(${work} ${payload} "${arg_VERSION}" "${arg_UPDATE_URL}" "${arg_UPDATE_KEY}"
                        "${arg_UPDATE_TIME_LIMIT_MS}" "${arg_UPDATE_PROGRESS_LIMIT_MS}" variant_sources)
  add_executable(${target} ${variant_sources})
  if(arg_PRODUCT_DIR)
    add_custom_target(${target}_payload DEPENDS ${payload})
    add_dependencies(${target} ${target}_payload)
  endif()
  if(WIN32)
    target_sources(${target} PRIVATE ${CMAKE_SOURCE_DIR}/src/platform/vesko-setup.rc)
    # installer_version.h of this installer, for its version resource.
    target_include_directories(${target} PRIVATE ${work})
    # The Unicode entry point, wmain; the unit tests keep GoogleTest's main.
    target_link_options(${target} PRIVATE -municode)
    # The payload on a page boundary of the file (see page_align_payload.py).
    add_custom_command(TARGET ${target} POST_BUILD
      COMMAND ${VESKO_PYTHON} ${VESKO_CMAKE_DIR}/page_align_payload.py $<TARGET_FILE:${target}>
      VERBATIM)
  endif()
  target_link_libraries(${target} PRIVATE vesko_entry vesko_core)
  set_target_properties(${target} PROPERTIES OUTPUT_NAME ${arg_OUTPUT_NAME})
  if(arg_OUTPUT_DIRECTORY)
    set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${arg_OUTPUT_DIRECTORY})
  endif()
endfunction()

# A library with one payload, version and channel and no release key, for
# unit tests that link the program's code without its entry point.
function(vesko_add_variant_library target)
  cmake_parse_arguments(arg "" "VERSION;UPDATE_URL;PAYLOAD_FILE" "" ${ARGN})
  if(NOT DEFINED arg_VERSION)
    set(arg_VERSION "${VESKO_SETUP_VERSION}")
  endif()
  if(NOT DEFINED arg_UPDATE_URL)
    set(arg_UPDATE_URL "${VESKO_UPDATE_URL}")
  endif()
  set(work ${CMAKE_CURRENT_BINARY_DIR}/${target}.variant)
  file(MAKE_DIRECTORY ${work})
  if(arg_PAYLOAD_FILE)
    set(payload "${arg_PAYLOAD_FILE}")
  else()
    set(payload ${work}/empty.payload)
    file(TOUCH ${payload})
  endif()
  vesko_variant_sources(${work} ${payload} "${arg_VERSION}" "${arg_UPDATE_URL}" "" "" "" variant_sources)
  # Objects rather than an archive: vesko_core refers to PAYLOAD_BYTES and the
  # rest, and an archive listed before it would not be searched again.
  add_library(${target} OBJECT ${variant_sources})
  target_link_libraries(${target} PUBLIC vesko_core)
endfunction()
