# The command exchange on DOS: CMDTEST.COM against the receiver's modem
# responder through DOSBox's null modem.
wf_add_dos_program(CMDTEST SOURCES ${CMAKE_CURRENT_LIST_DIR}/cmd_prog.cpp OBJECTS wf_serial_dos wf_tick_dos)

if(WIREFEED_DOSBOX_TESTS)
  wf_dosbox_test(cmd_dosbox ${CMAKE_CURRENT_LIST_DIR}/cmd_run.py ${PROJECT_BINARY_DIR}/dos/CMDTEST.COM)
endif()
