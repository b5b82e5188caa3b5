# quarn_library(<target> [DEPS <targets>...])
# A library from the .cpp files of ./src (an interface library while it has none yet), and one test
# executable from ./tests/*_test.cpp. Every library's headers are included as "<folder>/src/<name>.hpp"
# relative to crates/ (or the repository root for base, platform and the other top-level libraries).
function(quarn_library target)
  cmake_parse_arguments(L "" "" "DEPS;TEST_LIBS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp)
  if(sources)
    add_library(${target} STATIC ${sources})
    target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/crates)
    target_link_libraries(${target} PUBLIC ${L_DEPS} PRIVATE quarn_warnings)
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/crates)
    target_link_libraries(${target} INTERFACE ${L_DEPS})
  endif()
  quarn_glob_tests(tests ${CMAKE_CURRENT_SOURCE_DIR}/tests)
  if(tests)
    quarn_add_tests(${target}_tests SOURCES ${tests} LIBS ${target} ${L_TEST_LIBS})
    quarn_test_path(source_dir "${CMAKE_SOURCE_DIR}")
    quarn_test_path(vectors_dir "${QUARN_VECTORS_DIR}")
    target_compile_definitions(${target}_tests PRIVATE
      QUARN_SOURCE_DIR="${source_dir}" QUARN_VECTORS_DIR="${vectors_dir}"
      QUARN_CXX_COMPILER="${CMAKE_CXX_COMPILER}")
  endif()
endfunction()

# A test executable: quarn_add_tests(name SOURCES... LIBS... [PROPERTIES...]), discovered by CTest.
function(quarn_add_tests name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;PROPERTIES" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} quarn_testsupport GTest::gtest_main quarn_warnings)
  # Under Wine the test lists are taken when the tests run, once its server is up, not during the build.
  if(CMAKE_CROSSCOMPILING)
    set(discovery_mode PRE_TEST)
  else()
    set(discovery_mode POST_BUILD)
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 DISCOVERY_MODE ${discovery_mode} PROPERTIES ${T_PROPERTIES})
endfunction()

# quarn_glob_tests(<out-var> <dir> [<pattern>]): the test sources of <dir> matching <pattern> (default
# *_test.cpp), then those of its folder for this build's system: posix/ on Linux, windows/ on Windows.
# A test is added by adding its file; where it runs is where it lies.
function(quarn_glob_tests out dir)
  set(pattern "*_test.cpp")
  if(ARGC GREATER 2)
    set(pattern "${ARGV2}")
  endif()
  if(QUARN_OS STREQUAL "windows")
    set(system windows)
  else()
    set(system posix)
  endif()
  file(GLOB shared CONFIGURE_DEPENDS ${dir}/${pattern})
  file(GLOB own CONFIGURE_DEPENDS ${dir}/${system}/${pattern})
  set(${out} ${shared} ${own} PARENT_SCOPE)
endfunction()
