# The order ctest starts the tests in. On a fresh machine ctest knows no test's time and
# starts them in the order they were added, so a long one added late runs alone at the
# end while the other cores wait. Each long test gets its measured seconds as COST, and
# ctest starts the costliest first; the short ones then fill the cores around them.
set(QUELMAR_TEST_SECONDS
  fidelity_machines 80
  vm_soak_ia32 66
  vm_soak_x64 66
  fuzz 65
  vm_secure_boot_ia32 40
  vm_secure_boot_x64 38
  vm_stick_x64 20
  vm_stick_ia32 19
  vm_startup_x64 21
  vm_startup_ia32 19
  sim_3 23
  sim_5 23
  sim_4 18
  sim_7 18
  vm_port_one_by_one 17
  vm_shell_x64 16
  vm_shell_ia32 15
  sim_1 14
  vm_usb_default_machine_ia32 13
  vm_usb_default_machine_x64 12)
while(QUELMAR_TEST_SECONDS)
  list(POP_FRONT QUELMAR_TEST_SECONDS name seconds)
  if(TEST ${name})
    set_tests_properties(${name} PROPERTIES COST ${seconds})
  endif()
endwhile()
