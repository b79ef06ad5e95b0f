# WIREFEED.COM end to end: the program in a headless DOSBox, wired to host
# receivers, one script wirefeed_<topic>.py a topic. Every session carries
# the test-only helpers below (tools/harness/wirefeed.py's Plan), one a
# line: NAME.COM from name.cpp.
set(WF_E2E_WIREFEED_HELPERS
  snapshot # SNAPSHOT.COM: the machine state the program must put back
  tsrbreak # TSRBREAK.COM: Ctrl-C and Ctrl-Break, which a headless DOSBox cannot type
  scrgrab # SCRGRAB.COM: the screen row a program drew at one moment (its progress line)
  console # CONSOLE.COM: the keyboard buffer and the screen, which it shows no one
  tsrdisk # TSRDISK.COM: a slow or small disk
)
foreach(h ${WF_E2E_WIREFEED_HELPERS})
  wf_add_dos_helper(${h})
endforeach()

set(WF_E2E_WIREFEED_TESTS files ports baud settings failures peer breaks table flow package talker flood feeding
  keyboard batch receive receive_endings tape wildcards)
foreach(t ${WF_E2E_WIREFEED_TESTS})
  wf_dosbox_test(wirefeed_${t} USES wirefeed ${WF_E2E_WIREFEED_HELPERS})
endforeach()
