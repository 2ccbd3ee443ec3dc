# Read by ctest after the discovered tests: labels for the tests that need
# root or an unprivileged user, and for those that take seconds.
if(e2e_root_tests)
  set_tests_properties(${e2e_root_tests} PROPERTIES LABELS "e2e;root")
endif()
if(e2e_nonroot_tests)
  set_tests_properties(${e2e_nonroot_tests} PROPERTIES LABELS "e2e;nonroot")
endif()
# Runs of the tool over 150,000 names: seconds on two cores.
set(e2e_slow_tests HostileTest.ManyNamesWithADepfileTakeLittleMemory)
foreach(test IN LISTS e2e_slow_tests)
  # Not if() IN_LIST: ctest reads this file under the old policies.
  list(FIND lua_bundle_e2e_tests_TESTS ${test} found)
  if(NOT found EQUAL -1)
    set_tests_properties(${test} PROPERTIES LABELS "e2e;slow")
  endif()
endforeach()
