# Run by CTest before the tests (see tandrel_test_suites in Tandrel.cmake): lists a
# GoogleTest program's tests and writes the CTest file that registers one test per
# suite, each running that suite's tests in one process.
#
# Starting a sanitized test program costs far more than most of its tests, so a
# process per test spent a third of the test run on starts. A suite whose name ends in
# "OwnProcessTest" keeps a process per test, for tests that cannot share one.
#
# tandrel_write_suite_tests(PROGRAM <file> CTEST_FILE <file>)

# CTest reads this without the project's policies.
cmake_policy(VERSION 3.25)

# The line a test program prints when every test it ran was skipped (see
# tests/run-report/); CTest then reports the suite as skipped rather than passed.
set(TANDREL_EVERY_TEST_SKIPPED "Every test of this run was skipped\\.")

function(tandrel_write_suite_tests)
  cmake_parse_arguments(ARG "" "PROGRAM;CTEST_FILE" "" ${ARGN})
  execute_process(COMMAND "${ARG_PROGRAM}" --gtest_list_tests
    OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE result
    TIMEOUT 600)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR
      "Could not list the tests of ${ARG_PROGRAM} (it ended with \"${result}\"):\n"
      "${listing}${errors}")
  endif()

  # A listing is suites at the start of a line ("Suite." or "Prefix/Suite/0.  # ...")
  # and their tests indented below them ("  Test" or "  Test/1  # GetParam() = ...").
  string(REPLACE ";" "\\;" listing "${listing}")
  string(REPLACE "\n" ";" lines "${listing}")
  set(suites "")
  set(suite "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^([^ #][^ ]*)\\.( |$)")
      set(suite "${CMAKE_MATCH_1}")
      list(APPEND suites "${suite}")
      set(tests_of_${suite} "")
    elseif(suite AND line MATCHES "^  ([^ ]+)")
      # GoogleTest leaves disabled tests out of a run, and so does CTest.
      set(test "${CMAKE_MATCH_1}")
      if(NOT suite MATCHES "^(.*/)?DISABLED_" AND NOT test MATCHES "^DISABLED_")
        list(APPEND tests_of_${suite} "${test}")
      endif()
    endif()
  endforeach()

  set(content "")
  foreach(suite IN LISTS suites)
    list(LENGTH tests_of_${suite} count)
    if(count EQUAL 0)
      continue()
    elseif(suite MATCHES "OwnProcessTest(/|$)")
      foreach(test IN LISTS tests_of_${suite})
        string(APPEND content "tandrel_add_suite_test([==[${suite}.${test}]==]"
          " [==[${ARG_PROGRAM}]==] [==[${suite}.${test}]==] 1)\n")
      endforeach()
    else()
      string(APPEND content "tandrel_add_suite_test([==[${suite}]==]"
        " [==[${ARG_PROGRAM}]==] [==[${suite}.*]==] ${count})\n")
    endif()
  endforeach()
  file(WRITE "${ARG_CTEST_FILE}" "${content}")
endfunction()

# The suites that take longest under the sanitizers, with about how many seconds each
# takes (one core, or a loaded machine's share of one): they start first, so that none
# of them begins last and leaves the other cores idle, which a fresh clone's run, with no
# times of CTest's own yet, would otherwise do. Any other suite counts a second a test
# until CTest has timed it (it keeps its own times in the build folder from then on).
# Measured on the shared 8-core machine at -j 4 under load; StartingAgainTest ran past
# CTest's default limit of 600 s there.
set(TANDREL_LONG_SUITES
  StartingAgainTest=600 ScreenshotRunTest=430 S3Server=402 Layouts/CrowdedHomes=460
  Layouts/PrivateHomes=251 WebDAVServers/rclone=211 ProgramTest=208
  WebDAVServers/nginx=194 WebDAVServers/Apache=187 WebDAVServers/lighttpd=181
  HelperServer=170 OverlappingReads=145 CopiesInStep=139 TandrelAppTests.CopiesTest=122
  EachButton/CopyWaysOn=121 SampleBackupTest=120 Layouts/OnLayout=117
  ConcurrentWriters=115 LZFSE=109 ForgottenKeysTest=102 RestoreThroughSheetTest=96
  ViewTest=96 OverviewTest=82 BackupsTest=81 ObjectStoreSheetTest=77 BTRFSSnapshot=76
  DamageInAFolder=75 PackFile=75 ContentPipeline=70 PackStream=68 KeyCheckSheetTest=67
  Chains/DeepTree=130 MovedDuringBackup=110 RememberedBackups=67 UnderSystemd=62
  RestoreSheetTest=59 MainRoadTest=57 TwoWritersInAFolder=57 PageScrollingTest=52
  SystemCallRules=47
  DestinationInspection=46 KeyRemindingTest=46 SettingsTest=46 VerifyingTest=46
  ModelTest=45 BackupRunTest=44 HelpSheetsWindowTest=42 PruneEndToEnd=42
  AfterAStartTest=40 HostileServer=38 IncludeRules=37
  S3Server/WriterClaims=300 Lighttpd/WriterClaims=265 LocalFolder/WriterClaims=250
  S3Server/ClaimRule=160 Lighttpd/ClaimRule=130 LocalFolder/ClaimRule=120
  Layouts/TimedCrowdedHomes=60 Layouts/TimedFloods=80 TimedUnderSystemd=33)

# Suites that time one account's work against another's on the kernel's snapshots: run
# with nothing else beside them, since a loaded machine's snapshot commits take many
# times their usual time and would measure the machine, not the helper.
set(TANDREL_SERIAL_SUITES CrowdedBTRFSSnapshot Layouts/TimedCrowdedHomes Layouts/TimedFloods
  TimedUnderSystemd)

# tandrel_add_suite_test(<name> <program> <filter> <tests>): one CTest test, run with
# the environment in tandrel_suite_environment. A suite named as one of another
# program takes its program's name in front.
function(tandrel_add_suite_test name program filter tests)
  get_filename_component(program_name "${program}" NAME)
  get_property(taken GLOBAL PROPERTY TANDREL_SUITE_TEST_NAMES)
  if(name IN_LIST taken)
    set(name "${program_name}.${name}")
  endif()
  set_property(GLOBAL APPEND PROPERTY TANDREL_SUITE_TEST_NAMES "${name}")
  add_test("${name}" "${program}" "--gtest_filter=${filter}")
  set(cost ${tests})
  foreach(long IN LISTS TANDREL_LONG_SUITES)
    if(long MATCHES "^${name}=([0-9]+)$")
      set(cost ${CMAKE_MATCH_1})
      # Bounded only against a hang: a long suite on two cores that other work keeps
      # busy takes several times its time on one free core, past CTest's default.
      math(EXPR timeout "${cost} * 6")
      if(timeout GREATER 600)
        set_tests_properties("${name}" PROPERTIES TIMEOUT ${timeout})
      endif()
    endif()
  endforeach()
  set_tests_properties("${name}" PROPERTIES COST ${cost} LABELS "${program_name}"
    SKIP_REGULAR_EXPRESSION "${TANDREL_EVERY_TEST_SKIPPED}")
  if(name IN_LIST TANDREL_SERIAL_SUITES)
    set_tests_properties("${name}" PROPERTIES RUN_SERIAL TRUE)
  endif()
  if(tandrel_suite_environment)
    set_tests_properties("${name}" PROPERTIES ENVIRONMENT "${tandrel_suite_environment}")
  endif()
endfunction()
