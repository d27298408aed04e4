# ks_module(NAME FOLDER [EXCLUDE file...] [DEPS target...])
# A static library of every .cpp in FOLDER (and FOLDER/posix for the
# platform layer). A folder that has no sources yet becomes an interface
# library, so that targets above it link the same way either way.
function(ks_module name folder)
  cmake_parse_arguments(ARG "" "" "EXCLUDE;DEPS;EXTRA_GLOBS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${folder}/*.cpp ${ARG_EXTRA_GLOBS})
  foreach(excluded ${ARG_EXCLUDE})
    list(FILTER sources EXCLUDE REGEX "/${excluded}$")
  endforeach()
  if(sources)
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
  endif()
endfunction()

# ks_tests(NAME FOLDER [LOCK name] DEPS target...)
# One test program of every .cpp in FOLDER, each test registered with CTest.
# LOCK: tests that share a resource of the machine; CTest never runs two of them
# at once.
function(ks_tests name folder)
  cmake_parse_arguments(ARG "" "LOCK" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${folder}/*.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(${name} ${sources})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} ks_test_support GTest::gtest GTest::gmock
                        GTest::gtest_main)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY
                        ${CMAKE_BINARY_DIR}/tests)
  set(properties ENVIRONMENT "KS_TEST_PROGRAM=${name}")
  if(ARG_LOCK)
    list(APPEND properties RESOURCE_LOCK ${ARG_LOCK})
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ${properties})
endfunction()
