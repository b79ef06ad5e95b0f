# Host target settings: warnings, the simulated platform's include path and
# the optional sanitizers, applied per target so the DOS objects never see them.
# GoogleTest is needed by the host unit tests alone: without it the DOS
# programs, the host program and the receiver still build, and no host
# unit test is registered.
find_package(GTest)
find_package(Threads REQUIRED)
include(GoogleTest)
if(NOT GTest_FOUND)
  message(STATUS "GoogleTest not found: the host unit tests are not built; the DOS programs are")
endif()

set(WF_HOST_WARNINGS -Wall -Wextra -Wno-missing-field-initializers)
set(WF_SANITIZE_FLAGS -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)

function(wf_host_target target)
  target_compile_options(${target} PRIVATE ${WF_HOST_WARNINGS})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/platform/sim/include)
  if(WIREFEED_SANITIZE)
    target_compile_options(${target} PRIVATE ${WF_SANITIZE_FLAGS})
    target_link_options(${target} PUBLIC ${WF_SANITIZE_FLAGS})
  endif()
endfunction()

# wf_host_test(NAME SOURCES... LIBS libs... [WALLCLOCK filter]): a GoogleTest
# executable under CTest, each test registered as NAME.Suite.Test. Tests run
# against the stepped simulated PC are deterministic and carry the label
# `host`. WALLCLOCK names, as a --gtest_filter pattern ("*" for all), the
# tests paced by the wall clock: those that let the simulated PC run free
# (sim_free_run_start), where a timer signal decides how far the devices get
# between two foreground instructions. They carry the label `wallclock`
# instead, which lets tools/run-tests give them a second run. The others run
# with WIREFEED_DETERMINISTIC set, under which sim_free_run_start refuses to
# run, so a free-running test left out of WALLCLOCK fails at once.
#
# Without GoogleTest the executable is still declared, so that a folder's
# own settings on it still apply, but it is left out of the build and CTest.
function(wf_host_test name)
  cmake_parse_arguments(T "" "WALLCLOCK" "SOURCES;LIBS" ${ARGN})
  if(NOT GTest_FOUND)
    add_executable(${name} EXCLUDE_FROM_ALL ${T_SOURCES})
    return()
  endif()
  add_executable(${name} ${T_SOURCES})
  wf_host_target(${name})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
  set(discover ${name} TEST_PREFIX ${name}. NO_PRETTY_VALUES DISCOVERY_TIMEOUT 30)
  set(deterministic LABELS host ENVIRONMENT WIREFEED_DETERMINISTIC=1)
  if(NOT T_WALLCLOCK)
    gtest_discover_tests(${discover} PROPERTIES ${deterministic})
    return()
  endif()
  gtest_discover_tests(${discover} TEST_FILTER ${T_WALLCLOCK} PROPERTIES LABELS wallclock)
  if(NOT T_WALLCLOCK STREQUAL "*")
    gtest_discover_tests(${discover} TEST_FILTER -${T_WALLCLOCK} PROPERTIES ${deterministic})
  endif()
endfunction()
