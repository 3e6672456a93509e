# TARVEX_PACKAGE_VERSION: the version both programs and their packages carry.
# From the latest tag vX.Y.Z and the commits since it ("0.2.0+14"), or, with
# no tag yet, the project's version and the count of all commits
# ("0.1.0+310"); the count grows with every commit, so each build of a later
# commit is a later package. Worked out when CMake configures the tree.
execute_process(COMMAND git -C ${PROJECT_SOURCE_DIR} describe --tags --long --match "v[0-9]*"
                OUTPUT_VARIABLE described OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE no_tag)
if(NOT no_tag AND described MATCHES "^v([0-9][0-9.]*)-([0-9]+)-g[0-9a-f]+$")
  set(TARVEX_PACKAGE_VERSION "${CMAKE_MATCH_1}")
  if(NOT CMAKE_MATCH_2 STREQUAL "0")
    string(APPEND TARVEX_PACKAGE_VERSION "+${CMAKE_MATCH_2}")
  endif()
else()
  execute_process(COMMAND git -C ${PROJECT_SOURCE_DIR} rev-list --count HEAD
                  OUTPUT_VARIABLE commits OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE no_git)
  set(TARVEX_PACKAGE_VERSION "${PROJECT_VERSION}")
  if(NOT no_git)
    string(APPEND TARVEX_PACKAGE_VERSION "+${commits}")
  endif()
endif()
# A new commit changes the version: configure again when HEAD moves.
if(EXISTS ${PROJECT_SOURCE_DIR}/.git)
  execute_process(COMMAND git -C ${PROJECT_SOURCE_DIR} rev-parse --git-dir OUTPUT_VARIABLE git_dir
                  OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  get_filename_component(git_dir "${git_dir}" ABSOLUTE BASE_DIR ${PROJECT_SOURCE_DIR})
  if(EXISTS "${git_dir}/logs/HEAD")
    set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${git_dir}/logs/HEAD")
  endif()
endif()
