# Shared build settings and the helpers every module uses.

find_program(TANDREL_CCACHE ccache)
if(TANDREL_CCACHE)
  set(CMAKE_CXX_COMPILER_LAUNCHER "${TANDREL_CCACHE}")
  set(CMAKE_C_COMPILER_LAUNCHER "${TANDREL_CCACHE}")
endif()

add_library(tandrel_options INTERFACE)
target_compile_options(tandrel_options INTERFACE -Wall -Wextra -Wpedantic -Wconversion)
target_include_directories(tandrel_options INTERFACE "${PROJECT_SOURCE_DIR}")
if(TANDREL_WERROR)
  target_compile_options(tandrel_options INTERFACE -Werror)
endif()
if(TANDREL_SANITIZE)
  set(tandrel_sanitizers -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  target_compile_options(tandrel_options INTERFACE ${tandrel_sanitizers})
  target_link_options(tandrel_options INTERFACE ${tandrel_sanitizers})
endif()

# tandrel_module(<Target> SOURCES ... [DEPENDS ...])
# One static library per module, headers included from the repository root.
function(tandrel_module target)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPENDS" ${ARGN})
  add_library(${target} STATIC ${ARG_SOURCES})
  target_link_libraries(${target} PUBLIC tandrel_options ${ARG_DEPENDS})
endfunction()

# tandrel_tests(<Module> SOURCES ... [DEPENDS ...])
# The module's one GoogleTest program, <Module>Tests, registered with CTest.
function(tandrel_tests module)
  if(NOT TANDREL_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPENDS" ${ARGN})
  set(target ${module}Tests)
  add_executable(${target} ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE ${module} ${ARG_DEPENDS} GTest::gmock GTest::gtest_main)
  target_compile_definitions(${target} PRIVATE
    TANDREL_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}"
    TANDREL_SHARED_DIR="${PROJECT_SOURCE_DIR}/../shared")
  gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60)
endfunction()

# tandrel_benchmark(<Name> SOURCES ... DEPENDS ...)
function(tandrel_benchmark name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPENDS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPENDS} benchmark::benchmark)
endfunction()
