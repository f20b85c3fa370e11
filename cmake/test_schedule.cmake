# The order ctest starts the tests in. On a fresh machine ctest knows no test's time and
# starts them in the order they were added, so a long one added late runs alone at the
# end while the other cores wait. Each long test gets its seconds in a whole 2-core run
# as COST, and ctest starts the costliest first; the short ones then fill the cores
# around them.
set(QUELMAR_TEST_SECONDS
  fidelity_machines 188
  fuzz 130
  vm_soak_x64 65
  vm_soak_ia32 64
  learn_vm 63
  sim_7 62
  vm_secure_boot_ia32 32
  fidelity_generated 30
  vm_secure_boot_x64 29
  vm_secure_boot_aa64 27
  sim_1 25
  vm_shell_x64 19
  sim_3 18
  map_vm 18
  vm_shell_ia32 18
  sim_0 17
  sim_5 17
  vm_stick_x64 16
  vm_startup_x64 16
  fidelity_refusals 16
  vm_stick_ia32 15
  vm_startup_ia32 14
  checkers 14
  vm_usb_default_machine_x64 12
  vm_short_name 12
  vm_usb_default_machine_ia32 12
  vm_port_one_by_one 10
  vm_shell_aa64 10
  vm_usb_default_machine_aa64 10
  vm_usb_esc_at_progress 9)
while(QUELMAR_TEST_SECONDS)
  list(POP_FRONT QUELMAR_TEST_SECONDS name seconds)
  if(TEST ${name})
    set_tests_properties(${name} PROPERTIES COST ${seconds})
  endif()
endwhile()
