# Whole-machine runs: the reference host and the module in QEMU with OVMF or AAVMF
# (./quelmar vm) and in the simulated firmware (./quelmar sim), and the operator script
# parser.
#
# AA64 runs where its machine differs from the others: the default scenario here, start-up
# (the virt machine's clock, variable store and SMBIOS entry point), the mouse and device
# tests and the F8 and Esc keys (which reach its firmware over the serial line, not a
# keyboard: cmake/usb_vm_tests.cmake), one port test with hot-plug and keys
# (cmake/port_vm_tests.cmake), the shell (cmake/verdict_tests.cmake), Secure Boot
# (cmake/secure_boot_tests.cmake) and every fidelity machine (cmake/fidelity_tests.cmake).
# Option handling, the failure messages, short names and the soak are the module's and
# the runner's own code, the same on every 64-bit machine: X64 shows them.
find_package(Python3 COMPONENTS Interpreter)
if(Python3_Interpreter_FOUND)
  set(QUELMAR_VM_TEST_ENV QUELMAR_BUILD_DIR=${CMAKE_BINARY_DIR})
  add_test(NAME vm_operator_script COMMAND Python3::Interpreter ${CMAKE_SOURCE_DIR}/tests/vm/test_operator_script.py)
  set_tests_properties(vm_operator_script PROPERTIES LABELS vm)
  # The runner's waits after a plug or unplug and its settled variable store, no machine.
  add_test(NAME vm_runner_waits COMMAND Python3::Interpreter ${CMAKE_SOURCE_DIR}/tests/vm/runner_waits_test.py)
  set_tests_properties(vm_runner_waits PROPERTIES LABELS vm)
  if(QUELMAR_IMAGES)
    foreach(arch ia32 x64 aa64)
      # TCG emulates the Arm machine more slowly: its boots get more time.
      set(timeout 50)
      if(arch STREQUAL "aa64")
        set(timeout 90)
      endif()
      add_test(NAME vm_default_${arch}
        COMMAND Python3::Interpreter ${CMAKE_SOURCE_DIR}/tests/vm/scenario_test.py --runner vm --arch ${arch}
                --timeout ${timeout})
      set_tests_properties(vm_default_${arch} PROPERTIES LABELS vm TIMEOUT 120 ENVIRONMENT "${QUELMAR_VM_TEST_ENV}")
    endforeach()
    add_test(NAME vm_failures COMMAND Python3::Interpreter ${CMAKE_SOURCE_DIR}/tests/vm/failure_test.py vm)
    set_tests_properties(vm_failures PROPERTIES LABELS vm TIMEOUT 150 ENVIRONMENT "${QUELMAR_VM_TEST_ENV}")
    # Controllers the architecture's machine cannot place, refused before anything boots.
    add_test(NAME vm_placement COMMAND Python3::Interpreter ${CMAKE_SOURCE_DIR}/tests/vm/placement_test.py)
    set_tests_properties(vm_placement PROPERTIES LABELS vm TIMEOUT 60 ENVIRONMENT "${QUELMAR_VM_TEST_ENV}")
    # A catalogue named by the message file's FAT short name, on the emulator's volume.
    add_test(NAME vm_short_name COMMAND Python3::Interpreter ${CMAKE_SOURCE_DIR}/tests/vm/short_name_test.py)
    set_tests_properties(vm_short_name PROPERTIES LABELS vm TIMEOUT 120 ENVIRONMENT "${QUELMAR_VM_TEST_ENV}")
  endif()
  if(TARGET quelmar_sim_runner)
    add_test(NAME vm_sim_default
      COMMAND Python3::Interpreter ${CMAKE_SOURCE_DIR}/tests/vm/scenario_test.py --runner sim --arch x64)
    set_tests_properties(vm_sim_default PROPERTIES LABELS vm TIMEOUT 60 ENVIRONMENT "${QUELMAR_VM_TEST_ENV}")
    add_test(NAME vm_sim_failures COMMAND Python3::Interpreter ${CMAKE_SOURCE_DIR}/tests/vm/failure_test.py sim)
    set_tests_properties(vm_sim_failures PROPERTIES LABELS vm TIMEOUT 60 ENVIRONMENT "${QUELMAR_VM_TEST_ENV}")
    # Hostile and impossible inputs both runners refuse before a boot; no machine boots.
    add_test(NAME vm_refusals COMMAND Python3::Interpreter ${CMAKE_SOURCE_DIR}/tests/vm/refusal_test.py)
    set_tests_properties(vm_refusals PROPERTIES LABELS vm TIMEOUT 120 ENVIRONMENT "${QUELMAR_VM_TEST_ENV}")
    if(QUELMAR_IMAGES)
      add_test(NAME vm_matches_sim
        COMMAND Python3::Interpreter ${CMAKE_SOURCE_DIR}/tests/vm/scenario_test.py --compare --arch x64)
      set_tests_properties(vm_matches_sim PROPERTIES LABELS vm TIMEOUT 150 ENVIRONMENT "${QUELMAR_VM_TEST_ENV}")
    endif()
  endif()
  # Start-up banner and debug levels with a standalone host; the general switches and the
  # run-time query through the host. On the emulator, the simulated firmware must agree.
  set(runners)
  set(arches x64)
  set(startup_arches x64)
  set(prefix vm_sim)
  if(QUELMAR_IMAGES)
    list(APPEND runners vm)
    set(arches ia32 x64)
    set(startup_arches ia32 x64 aa64)
    set(prefix vm)
  endif()
  if(TARGET quelmar_sim_runner)
    list(APPEND runners sim)
  endif()
  if(runners)
    string(REPLACE ";" "," runners "${runners}")
    foreach(check startup option)
      set(check_arches ${arches})
      if(check STREQUAL "startup")
        set(check_arches ${startup_arches})
      endif()
      foreach(arch ${check_arches})
        add_test(NAME ${prefix}_${check}_${arch}
          COMMAND Python3::Interpreter ${CMAKE_SOURCE_DIR}/tests/vm/${check}_test.py --arch ${arch} --runners ${runners})
        set_tests_properties(${prefix}_${check}_${arch} PROPERTIES LABELS vm TIMEOUT 240
          ENVIRONMENT "${QUELMAR_VM_TEST_ENV}")
      endforeach()
    endforeach()
  endif()
endif()
