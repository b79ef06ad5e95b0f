# WIREFEED.COM end to end: the program in a headless DOSBox, wired to host
# receivers, one script wirefeed_<topic>.py a topic, with the test-only
# helpers every session carries (tools/harness/wirefeed.py's Plan):
# SNAPSHOT.COM (the machine state the program must put back) and TSRBREAK.COM
# (Ctrl-C and Ctrl-Break, which a headless DOSBox cannot type).
set(WF_E2E_WIREFEED_HELPERS snapshot tsrbreak)
foreach(h ${WF_E2E_WIREFEED_HELPERS})
  wf_add_dos_helper(${h})
endforeach()

set(WF_E2E_WIREFEED_TESTS files ports baud settings failures peer breaks table flow package talker flood)
foreach(t ${WF_E2E_WIREFEED_TESTS})
  wf_dosbox_test(wirefeed_${t} USES wirefeed ${WF_E2E_WIREFEED_HELPERS})
endforeach()
