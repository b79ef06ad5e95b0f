# The tick service on DOS: TICKTEST.COM and its DOSBox run.
wf_add_dos_program(TICKTEST SOURCES ${CMAKE_CURRENT_LIST_DIR}/tick_prog.cpp OBJECTS wf_tick_dos)

if(WIREFEED_DOSBOX_TESTS)
  wf_dosbox_test(tick_dosbox ${CMAKE_CURRENT_LIST_DIR}/tick_run.py ${PROJECT_BINARY_DIR}/dos/TICKTEST.COM)
endif()
