# The order ctest starts the tests in. On a fresh machine ctest knows no test's time and
# starts them in the order they were added, so a long one added late runs alone at the
# end while the other cores wait. Each long test gets its measured seconds as COST, and
# ctest starts the costliest first; the short ones then fill the cores around them.
set(QUELMAR_TEST_SECONDS
  fidelity_machines 160
  learn_vm 128
  vm_soak_ia32 69
  vm_soak_x64 69
  fuzz 63
  vm_secure_boot_aa64 40
  sim_7 35
  vm_secure_boot_ia32 35
  vm_secure_boot_x64 34
  sim_1 30
  vm_shell_aa64 25
  fidelity_generated 23
  vm_startup_aa64 23
  map_vm 23
  vm_startup_x64 22
  vm_shell_x64 22
  sim_3 21
  sim_0 20
  vm_startup_ia32 20
  vm_shell_ia32 20
  vm_port_one_by_one_aa64 19
  vm_port_one_by_one 18
  vm_stick_x64 17
  vm_stick_ia32 17
  sim_5 15
  vm_usb_default_machine_aa64 15
  vm_short_name 14
  vm_usb_default_machine_x64 12
  fidelity_refusals 12
  vm_usb_default_machine_ia32 12)
while(QUELMAR_TEST_SECONDS)
  list(POP_FRONT QUELMAR_TEST_SECONDS name seconds)
  if(TEST ${name})
    set_tests_properties(${name} PROPERTIES COST ${seconds})
  endif()
endwhile()
