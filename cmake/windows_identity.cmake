# The version resource of a shipped binary and, for a program, its manifest.
#   tavik_windows_identity(TARGET FILE_NAME DESCRIPTION [APPLICATION])
function(tavik_windows_identity target file_name description)
  cmake_parse_arguments(PARSE_ARGV 3 ARG "APPLICATION" "" "")
  get_filename_component(TAVIK_RC_INTERNAL_NAME ${file_name} NAME_WE)
  set(TAVIK_RC_FILE_NAME ${file_name})
  set(TAVIK_RC_DESCRIPTION "${description}")
  set(generated ${CMAKE_BINARY_DIR}/identity/${target})
  if(ARG_APPLICATION)
    set(TAVIK_RC_FILETYPE VFT_APP)
    configure_file(${CMAKE_SOURCE_DIR}/cmake/application.manifest.in ${generated}.manifest @ONLY)
    # 1 = CREATEPROCESS_MANIFEST_RESOURCE_ID, 24 = RT_MANIFEST. Only the
    # file's contents go into the binary, never its path.
    set(TAVIK_RC_MANIFEST "1 24 \"${generated}.manifest\"")
  else()
    set(TAVIK_RC_FILETYPE VFT_DLL)
    set(TAVIK_RC_MANIFEST "")
  endif()
  configure_file(${CMAKE_SOURCE_DIR}/cmake/version_info.rc.in ${generated}.rc @ONLY)
  target_sources(${target} PRIVATE ${generated}.rc)
  target_compile_definitions(${target} PRIVATE TAVIK_VERSION="${PROJECT_VERSION}")
endfunction()

# Debug information for the shipped binaries, kept apart from them when they
# are packaged.
function(tavik_debug_info)
  foreach(target IN LISTS ARGN)
    target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:C,CXX>:-g>)
  endforeach()
endfunction()
