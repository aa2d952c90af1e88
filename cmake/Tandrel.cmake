# Shared build settings and the helpers every module uses.

find_program(TANDREL_CCACHE ccache)
if(TANDREL_CCACHE)
  set(CMAKE_CXX_COMPILER_LAUNCHER "${TANDREL_CCACHE}")
  set(CMAKE_C_COMPILER_LAUNCHER "${TANDREL_CCACHE}")
endif()

# Most of the test build's time went into generating, in every unit again, the same
# inline and template code of the headers (GoogleTest, JSON, the standard library).
# Each target's units are compiled in batches of eight (a unity build), which does it
# once per batch: file-local names must therefore be unique within a target. A target
# marked UNITY_BUILD is batched by tandrel_batch_units below, not by CMake.
option(TANDREL_UNITY_BUILD "Compile each target's units in batches" ON)
set(CMAKE_UNITY_BUILD ${TANDREL_UNITY_BUILD})
set(CMAKE_UNITY_BUILD_BATCH_SIZE 8 CACHE STRING "Units in one batch of a unity build")
# A program's units go into nothing else, so nothing links more for its larger batches.
# They share the heavy headers (GoogleTest, the fixtures, Qt), whose inline and template
# code, sanitized, is most of a batch's compiling: four batches of eight of the
# application's tests took 268 CPU-seconds, the same units in one batch 177. A library
# that only programs of its own kind link (the application's layers) sets its
# UNITY_BUILD_BATCH_SIZE to this too.
set(TANDREL_PROGRAM_BATCH_SIZE 32 CACHE STRING "Units in one batch of a program")

# tandrel_batch_units(<folder>)
# Batches the units of every target of <folder> and its subfolders that is marked
# UNITY_BUILD, UNITY_BUILD_BATCH_SIZE at a time (eight unless the target sets it; a
# program's TANDREL_PROGRAM_BATCH_SIZE), in the order of its sources. CMake's own batches
# include each unit by its absolute path, which then stands in every __FILE__ and
# assertion of the batch: a clone at another path could take none of them from the
# compiler cache. Ours include each unit by its path from the repository root (on every
# target's include path), which ccache makes relative to the build folder
# (CCACHE_BASEDIR). Units made by the build, units with their own compile settings and
# units marked SKIP_UNITY_BUILD_INCLUSION are compiled alone, as CMake does. The meta-object compiler
# sees a batched target's headers only: a class with Q_OBJECT belongs in a header.
function(tandrel_batch_units folder)
  get_property(subfolders DIRECTORY "${folder}" PROPERTY SUBDIRECTORIES)
  foreach(subfolder ${subfolders})
    tandrel_batch_units("${subfolder}")
  endforeach()
  get_property(targets DIRECTORY "${folder}" PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target ${targets})
    get_target_property(batched ${target} UNITY_BUILD)
    get_target_property(type ${target} TYPE)
    if(NOT batched OR type STREQUAL "INTERFACE_LIBRARY" OR type STREQUAL "UTILITY")
      continue()
    endif()
    get_target_property(size ${target} UNITY_BUILD_BATCH_SIZE)
    if(type STREQUAL "EXECUTABLE")
      set(size ${TANDREL_PROGRAM_BATCH_SIZE})
    endif()
    get_target_property(sources ${target} SOURCES)
    set(kept "")
    set(batch "")
    set(batches "")
    set(count 0)
    foreach(source ${sources})
      get_filename_component(path "${source}" ABSOLUTE BASE_DIR "${folder}")
      set(alone FALSE)
      foreach(property SKIP_UNITY_BUILD_INCLUSION COMPILE_OPTIONS COMPILE_DEFINITIONS
          COMPILE_FLAGS INCLUDE_DIRECTORIES)
        get_source_file_property(value "${path}" DIRECTORY "${folder}" ${property})
        if(value)
          set(alone TRUE)
        endif()
      endforeach()
      string(FIND "${path}" "${PROJECT_BINARY_DIR}/" in_build)
      string(FIND "${path}" "${PROJECT_SOURCE_DIR}/" in_sources)
      if(alone OR NOT path MATCHES "\\.(cpp|cc|cxx)$" OR in_build EQUAL 0 OR NOT in_sources EQUAL 0)
        list(APPEND kept "${source}")
        continue()
      endif()
      file(RELATIVE_PATH from_root "${PROJECT_SOURCE_DIR}" "${path}")
      string(APPEND batch "#include \"${from_root}\"\n")
      math(EXPR count "${count} + 1")
      if(count EQUAL size)
        list(APPEND batches "${batch}")
        set(batch "")
        set(count 0)
      endif()
    endforeach()
    if(NOT count EQUAL 0)
      list(APPEND batches "${batch}")
    endif()
    get_target_property(binary_folder ${target} BINARY_DIR)
    set(index 0)
    foreach(batch IN LISTS batches)
      set(file "${binary_folder}/CMakeFiles/${target}.dir/Batches/batch_${index}.cpp")
      # Written only when changed, so that a new configure rebuilds nothing.
      file(CONFIGURE OUTPUT "${file}" CONTENT
        "// Made by the build: units of ${target} compiled together.\n${batch}" @ONLY)
      list(APPEND kept "${file}")
      math(EXPR index "${index} + 1")
    endforeach()
    set_property(TARGET ${target} PROPERTY SOURCES ${kept})
    set_property(TARGET ${target} PROPERTY UNITY_BUILD OFF)
    target_include_directories(${target} PRIVATE "${PROJECT_SOURCE_DIR}")
  endforeach()
endfunction()

# tandrel_build_paths(<Target> <NAME> <value> [<NAME> <value>...])
# Gives the target's units the places of this build they read or start, as the names of
# platform/testing/BuildPaths.hpp. The values, absolute paths of the checkout and of the
# build, sit in one small unit made for the target, so that no other unit's compile line
# names them.
function(tandrel_build_paths target)
  set(definitions "")
  set(values ${ARGN})
  while(values)
    list(POP_FRONT values name value)
    string(APPEND definitions
      "extern const char ${name}[];\nconst char ${name}[] = R\"tandrel(${value})tandrel\";\n")
  endwhile()
  # A target may be given its places in several calls, each a unit of its own.
  get_property(calls TARGET ${target} PROPERTY TANDREL_BUILD_PATHS_UNITS)
  list(LENGTH calls index)
  set_property(TARGET ${target} APPEND PROPERTY TANDREL_BUILD_PATHS_UNITS ${index})
  set(file "${CMAKE_CURRENT_BINARY_DIR}/${target}BuildPaths${index}.cpp")
  file(GENERATE OUTPUT "${file}" CONTENT
"// Made by the build: the places of this build that ${target} reads or starts.
namespace tandrel::build_paths {
${definitions}}  // namespace tandrel::build_paths
")
  target_sources(${target} PRIVATE "${file}")
endfunction()

add_library(tandrel_options INTERFACE)
target_compile_options(tandrel_options INTERFACE -Wall -Wextra -Wpedantic -Wconversion)
target_include_directories(tandrel_options INTERFACE "${PROJECT_SOURCE_DIR}")
# A program records only the shared libraries it calls: one that needs no keyring,
# property lists, ICU or OpenSSL does not load them, whatever the static modules it
# links could have pulled in.
target_link_options(tandrel_options INTERFACE "LINKER:--as-needed")
# LLVM's linker links the large sanitized test programs in a fraction of the time.
include(CheckLinkerFlag)
check_linker_flag(CXX "-fuse-ld=lld" TANDREL_HAS_LLD)
if(TANDREL_HAS_LLD)
  target_link_options(tandrel_options INTERFACE "-fuse-ld=lld")
endif()
if(TANDREL_UNITY_BUILD)
  # A batch includes its units as headers, and GCC then takes a class of a unit that
  # holds a type of the unit's own anonymous namespace for a fault of a shared header.
  target_compile_options(tandrel_options INTERFACE
    $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
endif()
# Clang's -Wconversion also warns on every change of signedness, which GCC's does not
# for C++; both compilers check the same conversions this way.
target_compile_options(tandrel_options INTERFACE
  $<$<CXX_COMPILER_ID:Clang>:-Wno-sign-conversion>)
if(TANDREL_WERROR)
  target_compile_options(tandrel_options INTERFACE -Werror)
endif()
if(TANDREL_FUZZ)
  # Every library the fuzz targets link is instrumented for libFuzzer's coverage; the
  # fuzzers themselves link its driver (fuzz/CMakeLists.txt).
  target_compile_options(tandrel_options INTERFACE -fsanitize=fuzzer-no-link)
endif()
if(TANDREL_SANITIZE)
  set(tandrel_sanitizers -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  if(NOT TANDREL_FUZZ)
    # GCC instruments every member access and every reference at -O0 for the undefined
    # behaviour checks of null and alignment: half of a batch's object code, a quarter of
    # the test build's compiling and more of some tests' running. AddressSanitizer
    # already stops at any access through a null pointer, the formats are read a byte at
    # a time rather than through cast pointers, and the fuzz build keeps both checks
    # over every parser.
    list(APPEND tandrel_sanitizers -fno-sanitize=null,alignment)
    # The check of an object's dynamic type probes the object's type record through a
    # pipe it opens: in a process that has used every descriptor its limit allows (as
    # the tests of a backup and a restore under a low open-files limit do) the probe
    # fails, and a sound object is reported as one with an "invalid vptr". The fuzz
    # build keeps the check; there no descriptors run short.
    list(APPEND tandrel_sanitizers -fno-sanitize=vptr)
  endif()
  target_compile_options(tandrel_options INTERFACE ${tandrel_sanitizers})
  target_link_options(tandrel_options INTERFACE ${tandrel_sanitizers})
  # The sanitizers' records of each check and each global hold millions of addresses: a
  # position-independent program has the loader fix up every one at each start (a
  # third of a test program's bytes, and a fifth of its start), and Debian's package
  # tools read each one. Linked at a fixed address, the linker fixes them once.
  target_link_options(tandrel_options INTERFACE
    $<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:-no-pie>)
endif()

# tandrel_module(<Target> [RECURSE] [PROGRAM_BATCHES] [SOURCES_FROM <folder>...]
#                [EXCLUDE <folder>...] [DEPENDS ...] [PRIVATE_DEPENDS ...])
# One static library per module from the .cpp files of the calling folder (with
# RECURSE, of its subfolders too, except tests/, testing/ and the EXCLUDE folders;
# with SOURCES_FROM, of those subfolders only), headers included from the
# repository root. Sources are collected by globbing so that new files need no
# edit here. DEPENDS are the modules whose headers this one's headers include;
# PRIVATE_DEPENDS the libraries only its sources use, so that they never become
# part of another target's interface. PROGRAM_BATCHES compiles its units in a program's
# batches: for a module the privileged helper does not link, whose every user is the
# application, a test program or a test's tool.
function(tandrel_module target)
  cmake_parse_arguments(ARG "RECURSE;PROGRAM_BATCHES" ""
    "SOURCES_FROM;EXCLUDE;DEPENDS;PRIVATE_DEPENDS" ${ARGN})
  if(ARG_SOURCES_FROM)
    set(sources "")
    foreach(folder ${ARG_SOURCES_FROM})
      file(GLOB folder_sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/${folder}/*.cpp")
      list(APPEND sources ${folder_sources})
    endforeach()
  elseif(ARG_RECURSE)
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
    list(FILTER sources EXCLUDE REGEX "/(tests|testing)/")
    foreach(folder ${ARG_EXCLUDE})
      list(FILTER sources EXCLUDE REGEX "^${CMAKE_CURRENT_SOURCE_DIR}/${folder}/")
    endforeach()
  else()
    file(GLOB sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  endif()
  add_library(${target} STATIC ${sources})
  if(ARG_PROGRAM_BATCHES)
    set_target_properties(${target} PROPERTIES UNITY_BUILD_BATCH_SIZE ${TANDREL_PROGRAM_BATCH_SIZE})
  endif()
  target_link_libraries(${target} PUBLIC tandrel_options ${ARG_DEPENDS})
  if(ARG_PRIVATE_DEPENDS)
    target_link_libraries(${target} PRIVATE ${ARG_PRIVATE_DEPENDS})
  endif()
endfunction()

# tandrel_tests(<Module> [DEPENDS ...])
# The module's one GoogleTest program, <Module>Tests, from the .cpp files of the
# calling folder's tests/, registered with CTest.
function(tandrel_tests module)
  if(NOT TANDREL_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "DEPENDS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp")
  set(target ${module}Tests)
  add_executable(${target} ${sources})
  target_link_libraries(${target} PRIVATE ${module} ${ARG_DEPENDS} GTest::gmock GTest::gtest_main)
  tandrel_build_paths(${target}
    TANDREL_TEST_DATA_DIR "${CMAKE_CURRENT_SOURCE_DIR}"
    TANDREL_SHARED_DIR "${PROJECT_SOURCE_DIR}/../shared")
  tandrel_register_tests(${target})
endfunction()

# tandrel_register_tests(<Target> [ENVIRONMENT <name=value>...])
# Registers a GoogleTest program with CTest, one test per suite (see
# TandrelTestSuites.cmake), listed when CTest starts so that new suites need no edit
# here. Each of its tests runs with the ENVIRONMENT given.
set(TANDREL_TEST_SUITES_SCRIPT "${CMAKE_CURRENT_LIST_DIR}/TandrelTestSuites.cmake")
function(tandrel_register_tests target)
  cmake_parse_arguments(ARG "" "" "ENVIRONMENT" ${ARGN})
  target_link_libraries(${target} PRIVATE TandrelTestRunReport)
  string(JOIN ";" environment ${ARG_ENVIRONMENT})
  set(base "${CMAKE_CURRENT_BINARY_DIR}/${target}")
  file(GENERATE OUTPUT "${base}_suites_include.cmake" CONTENT
"include([==[${TANDREL_TEST_SUITES_SCRIPT}]==])
if(EXISTS [==[$<TARGET_FILE:${target}>]==])
  if(NOT EXISTS [==[${base}_suites.cmake]==] OR
     NOT [==[${base}_suites.cmake]==] IS_NEWER_THAN [==[$<TARGET_FILE:${target}>]==] OR
     NOT [==[${base}_suites.cmake]==] IS_NEWER_THAN [==[${TANDREL_TEST_SUITES_SCRIPT}]==] OR
     NOT [==[${base}_suites.cmake]==] IS_NEWER_THAN \"\${CMAKE_CURRENT_LIST_FILE}\")
    tandrel_write_suite_tests(PROGRAM [==[$<TARGET_FILE:${target}>]==]
      CTEST_FILE [==[${base}_suites.cmake]==])
  endif()
  set(tandrel_suite_environment [==[${environment}]==])
  include([==[${base}_suites.cmake]==])
else()
  add_test(${target}_NOT_BUILT ${target}_NOT_BUILT)
endif()
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${base}_suites_include.cmake")
endfunction()

# tandrel_benchmark(<Name> SOURCES ... DEPENDS ...): one Google Benchmark program.
function(tandrel_benchmark name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPENDS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPENDS} benchmark::benchmark)
endfunction()

# tandrel_install_at_install_time(<file> <SYSTEM_ETC|SYSTEM_LIB> <subfolder>)
# Installs a file the system reads from a fixed place, written at install time so
# that "@TANDREL_HELPER_PROGRAM@" in it names the helper where this install puts it
# (cmake --install --prefix and DESTDIR included). With the prefix /usr the file goes
# to /etc/<subfolder> or /lib/<subfolder>, where Debian 12 keeps configuration and
# systemd units; with any other prefix, under <prefix>/etc or <prefix>/lib.
function(tandrel_install_at_install_time file kind subfolder)
  get_filename_component(name "${file}" NAME)
  string(REGEX REPLACE "\\.in$" "" name "${name}")
  set(staged "${CMAKE_CURRENT_BINARY_DIR}/install-time/${name}")
  if(kind STREQUAL "SYSTEM_ETC")
    set(base etc)
  else()
    set(base lib)
  endif()
  install(CODE "
    set(system_root \"\${CMAKE_INSTALL_PREFIX}\")
    if(system_root STREQUAL \"/usr\" OR system_root STREQUAL \"/usr/\")
      set(system_root \"\")
    endif()
    set(TANDREL_HELPER_PROGRAM
      \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBEXECDIR}/tandrel/TandrelHelper\")
    configure_file(\"${file}\" \"${staged}\" @ONLY)
    file(INSTALL DESTINATION \"\${system_root}/${base}/${subfolder}\" TYPE FILE FILES \"${staged}\")
  ")
endfunction()

# tandrel_resources(<Module> TEXTS <name> [FILES <file>...])
# Puts a module's shared files where the programs look for them (see
# core/wording/TandrelResources.hpp): its text tables, the calling folder's
# texts/<language>/*.json, in texts/<name>/, and the FILES beside texts/. The build
# copies them to <build>/share/tandrel, for the programs one folder below the build
# root; an install puts them in <prefix>/share/tandrel, one folder up from bin.
function(tandrel_resources module)
  cmake_parse_arguments(ARG "" "TEXTS" "FILES" ${ARGN})
  set(built "${CMAKE_BINARY_DIR}/share/tandrel")
  set(files "")
  foreach(file ${ARG_FILES})
    get_filename_component(file "${file}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
    list(APPEND files "${file}")
  endforeach()
  set(copy_files "")
  if(files)
    set(copy_files COMMAND ${CMAKE_COMMAND} -E copy_if_different ${files} "${built}")
  endif()
  add_custom_target(${module}Resources ALL
    COMMAND ${CMAKE_COMMAND} -E copy_directory
      "${CMAKE_CURRENT_SOURCE_DIR}/texts" "${built}/texts/${ARG_TEXTS}"
    ${copy_files}
    COMMENT "Copying the ${ARG_TEXTS} module's texts and files")
  add_dependencies(${module} ${module}Resources)
  install(DIRECTORY texts/ DESTINATION share/tandrel/texts/${ARG_TEXTS})
  if(files)
    install(FILES ${files} DESTINATION share/tandrel)
  endif()
endfunction()
