# WIREFEED.COM end to end: the program in a headless DOSBox, wired to host
# receivers, with three test-only helpers: SNAPSHOT.COM (the machine state the
# program must put back), TSRBREAK.COM (Ctrl-C and Ctrl-Break, which a
# headless DOSBox cannot type) and CONSOLE.COM (the keyboard buffer and the
# screen, which it shows no one).
wf_add_dos_program(SNAPSHOT SOURCES ${CMAKE_CURRENT_LIST_DIR}/snapshot.cpp)
wf_add_dos_program(TSRBREAK SOURCES ${CMAKE_CURRENT_LIST_DIR}/tsr_break.cpp)
wf_add_dos_program(CONSOLE SOURCES ${CMAKE_CURRENT_LIST_DIR}/console.cpp)

set(WF_E2E_WIREFEED_TESTS files ports baud settings failures peer breaks table flow package talker flood
  keyboard batch)
foreach(t ${WF_E2E_WIREFEED_TESTS})
  wf_dosbox_test(wirefeed_${t}_dosbox ${CMAKE_CURRENT_LIST_DIR}/wirefeed_${t}.py)
  set_tests_properties(wirefeed_${t}_dosbox PROPERTIES
    REQUIRED_FILES "${PROJECT_BINARY_DIR}/dos/WIREFEED.COM;${PROJECT_BINARY_DIR}/dos/SNAPSHOT.COM;${PROJECT_BINARY_DIR}/dos/TSRBREAK.COM;${PROJECT_BINARY_DIR}/dos/CONSOLE.COM;${PROJECT_BINARY_DIR}/tools/wirefeed-receiver")
endforeach()
