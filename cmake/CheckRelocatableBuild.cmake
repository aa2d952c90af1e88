# Run as a test (tests/CMakeLists.txt): checks that a clone of the checkout at another
# path can take this build's units from the compiler cache. ccache makes the paths it
# is handed as arguments relative to CCACHE_BASEDIR, the checkout, but not a path
# inside a definition's value, nor one inside a file the unit includes: a batch of
# units that includes them by absolute path puts the checkout into every __FILE__ and
# assertion of the batch.
#
# cmake -DSOURCE=<checkout> -DBUILD=<build folder> -P CheckRelocatableBuild.cmake

cmake_policy(VERSION 3.25)

file(READ "${BUILD}/compile_commands.json" commands)
string(JSON count LENGTH "${commands}")
math(EXPR last "${count} - 1")
set(faults "")
foreach(index RANGE ${last})
  string(JSON file GET "${commands}" ${index} file)
  string(JSON command GET "${commands}" ${index} command)
  # The one unit per program that holds its build's places (tandrel_build_paths).
  if(file MATCHES "BuildPaths[0-9]+\\.cpp$")
    continue()
  endif()
  separate_arguments(arguments UNIX_COMMAND "${command}")
  foreach(argument IN LISTS arguments)
    string(REGEX REPLACE "^(-I|-isystem|-iquote)" "" path "${argument}")
    string(FIND "${path}" "${SOURCE}" at)
    string(FIND "${argument}" "${SOURCE}" anywhere)
    if(NOT anywhere EQUAL -1 AND NOT at EQUAL 0)
      list(APPEND faults "${file} is compiled with ${argument}")
    endif()
  endforeach()
  # A unit made by the build may include others: only by a path from the checkout.
  string(FIND "${file}" "${BUILD}/" made)
  if(made EQUAL 0 AND EXISTS "${file}")
    file(STRINGS "${file}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"/")
    foreach(include IN LISTS includes)
      list(APPEND faults "${file} has ${include}")
    endforeach()
  endif()
endforeach()

list(LENGTH faults found)
if(found GREATER 0)
  list(SUBLIST faults 0 10 shown)
  string(JOIN "\n  " shown ${shown})
  message(FATAL_ERROR "Compile steps name the checkout's path where the compiler cache "
    "cannot make it relative (${found} places), so a clone elsewhere compiles them anew; "
    "the first:\n  ${shown}")
endif()
message(STATUS "Checked ${count} compile steps: none names the checkout's path.")
