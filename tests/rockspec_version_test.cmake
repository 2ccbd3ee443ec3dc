# The rockspec moves with the project version: its file name, its version
# field and the tag its source names.
#
#   cmake -DVERSION=1.3.0 -DSOURCE_DIR=... -P rockspec_version_test.cmake
cmake_minimum_required(VERSION 3.25)
file(GLOB rockspecs RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/*.rockspec)
list(LENGTH rockspecs count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "want one rockspec at the repository root, found ${count}: ${rockspecs}")
endif()
# A rockspec's own revision (the -1) may go up with no new version.
if(NOT rockspecs MATCHES "^lua-bundle-([0-9.]+)-([0-9]+)\\.rockspec$")
  message(FATAL_ERROR "${rockspecs}: not named lua-bundle-VERSION-REVISION.rockspec")
endif()
set(file_version ${CMAKE_MATCH_1})
set(revision ${CMAKE_MATCH_2})
if(NOT file_version STREQUAL VERSION)
  message(FATAL_ERROR "${rockspecs}: named for ${file_version}, the project is ${VERSION}")
endif()
file(STRINGS ${SOURCE_DIR}/${rockspecs} found REGEX "^ *(version|tag) = ")
list(TRANSFORM found STRIP)
list(TRANSFORM found REPLACE ",$" "")
foreach(want "version = \"${VERSION}-${revision}\"" "tag = \"v${VERSION}\"")
  if(NOT want IN_LIST found)
    message(FATAL_ERROR "${rockspecs}: no line ${want} (has: ${found})")
  endif()
endforeach()
