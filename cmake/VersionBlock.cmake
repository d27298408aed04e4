# ks_embed_version(<target> VERSION a.b.c.d
#                  [PRODUCT_VERSION a.b.c.d] [PRODUCT_NAME text] [FILE_DESCRIPTION text]
#                  [COMPANY_NAME text] [LEGAL_COPYRIGHT text] [ORIGINAL_FILENAME name]
#                  [LANGUAGE hex] [CODEPAGE hex] [STRINGS Key=Value...] [RAW_OUTPUT file])
#
# Gives an executable a version block (the layout of a VS_VERSIONINFO) in its ELF section
# ".ksversion", which platform::ReadVersionBlock reads back. The block is generated at build
# time by VersionBlockGen (platform/tools) into a source of the target. The language and code
# page default to 0419/04e3; ORIGINAL_FILENAME defaults to the target's output name (else
# the target's name).
# RAW_OUTPUT also writes the bare block bytes to that file.
function(ks_embed_version target)
  cmake_parse_arguments(ARG ""
    "VERSION;PRODUCT_VERSION;PRODUCT_NAME;FILE_DESCRIPTION;COMPANY_NAME;LEGAL_COPYRIGHT;ORIGINAL_FILENAME;LANGUAGE;CODEPAGE;RAW_OUTPUT"
    "STRINGS" ${ARGN})
  if(NOT ARG_VERSION)
    message(FATAL_ERROR "ks_embed_version(${target}): VERSION is required")
  endif()
  if(NOT ARG_ORIGINAL_FILENAME)
    get_target_property(ARG_ORIGINAL_FILENAME ${target} OUTPUT_NAME)
    if(NOT ARG_ORIGINAL_FILENAME)
      set(ARG_ORIGINAL_FILENAME ${target})
    endif()
  endif()

  set(source ${CMAKE_CURRENT_BINARY_DIR}/${target}_version_block.cpp)
  set(args --output ${source} --file-version ${ARG_VERSION})
  if(ARG_PRODUCT_VERSION)
    list(APPEND args --product-version ${ARG_PRODUCT_VERSION})
  endif()
  if(ARG_LANGUAGE)
    list(APPEND args --language ${ARG_LANGUAGE})
  endif()
  if(ARG_CODEPAGE)
    list(APPEND args --codepage ${ARG_CODEPAGE})
  endif()
  foreach(pair IN ITEMS
      "CompanyName|${ARG_COMPANY_NAME}" "FileDescription|${ARG_FILE_DESCRIPTION}"
      "LegalCopyright|${ARG_LEGAL_COPYRIGHT}" "ProductName|${ARG_PRODUCT_NAME}")
    string(FIND "${pair}" "|" bar)
    string(SUBSTRING "${pair}" 0 ${bar} key)
    math(EXPR start "${bar} + 1")
    string(SUBSTRING "${pair}" ${start} -1 value)
    if(NOT value STREQUAL "")
      list(APPEND args --string "${key}=${value}")
    endif()
  endforeach()
  list(APPEND args --string "OriginalFilename=${ARG_ORIGINAL_FILENAME}")
  foreach(entry IN LISTS ARG_STRINGS)
    list(APPEND args --string "${entry}")
  endforeach()
  set(outputs ${source})
  if(ARG_RAW_OUTPUT)
    list(APPEND args --raw ${ARG_RAW_OUTPUT})
    list(APPEND outputs ${ARG_RAW_OUTPUT})
  endif()

  add_custom_command(OUTPUT ${outputs}
    COMMAND ks_versionblockgen ${args}
    DEPENDS ks_versionblockgen
    COMMENT "Generating the version block of ${target}"
    VERBATIM)
  # Through a target of its own, so that the function may be called from any directory, not
  # only from the one that creates <target>.
  add_custom_target(${target}_version_block DEPENDS ${outputs})
  add_dependencies(${target} ${target}_version_block)
  set_source_files_properties(${source} TARGET_DIRECTORY ${target} PROPERTIES GENERATED TRUE)
  target_sources(${target} PRIVATE ${source})
  # The block is referenced by nothing; keep it through --gc-sections and similar.
  target_link_options(${target} PRIVATE "LINKER:--undefined=ks_version_block")
endfunction()
