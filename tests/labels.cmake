# Read by ctest after the discovered tests: labels for the tests that need
# root or an unprivileged user.
if(e2e_root_tests)
  set_tests_properties(${e2e_root_tests} PROPERTIES LABELS "e2e;root")
endif()
if(e2e_nonroot_tests)
  set_tests_properties(${e2e_nonroot_tests} PROPERTIES LABELS "e2e;nonroot")
endif()
