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
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*_test.cpp)
  if(tests)
    quarn_add_tests(${target}_tests SOURCES ${tests} LIBS ${target} ${L_TEST_LIBS})
    target_compile_definitions(${target}_tests PRIVATE
      QUARN_SOURCE_DIR="${CMAKE_SOURCE_DIR}" QUARN_VECTORS_DIR="${QUARN_VECTORS_DIR}")
  endif()
endfunction()
