# Host target settings: warnings, the simulated platform's include path and
# the optional sanitizers, applied per target so the DOS objects never see them.
find_package(GTest REQUIRED)
find_package(Threads REQUIRED)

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

# wf_host_test(NAME SOURCES... LIBS libs...): a GoogleTest executable under CTest.
function(wf_host_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  wf_host_target(${name})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 30 PROPERTIES LABELS host)
endfunction()
include(GoogleTest)
