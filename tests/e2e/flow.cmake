# Flow control on DOS: FLOWTEST.COM held and released by the receiver through
# DOSBox's non-transparent null modem, once with CTS and once with XOFF/XON.
wf_add_dos_program(FLOWTEST SOURCES ${CMAKE_CURRENT_LIST_DIR}/flow_prog.cpp OBJECTS wf_serial_dos wf_tick_dos)

if(WIREFEED_DOSBOX_TESTS)
  wf_dosbox_test(flow_rts_dosbox ${CMAKE_CURRENT_LIST_DIR}/flow_run.py rts ${PROJECT_BINARY_DIR}/dos/FLOWTEST.COM)
  wf_dosbox_test(flow_xon_dosbox ${CMAKE_CURRENT_LIST_DIR}/flow_run.py xon ${PROJECT_BINARY_DIR}/dos/FLOWTEST.COM)
endif()
