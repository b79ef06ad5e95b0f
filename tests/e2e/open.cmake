# Port open and close on DOS: OPENTEST.COM and its DOSBox run over COM1 to COM4.
wf_add_dos_program(OPENTEST SOURCES ${CMAKE_CURRENT_LIST_DIR}/open_prog.cpp OBJECTS wf_serial_dos wf_tick_dos)

if(WIREFEED_DOSBOX_TESTS)
  wf_dosbox_test(open_dosbox ${CMAKE_CURRENT_LIST_DIR}/open_run.py ${PROJECT_BINARY_DIR}/dos/OPENTEST.COM)
endif()
