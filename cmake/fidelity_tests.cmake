# Fidelity of the simulated firmware: the machines of examples/machines/fidelity/ in the
# simulator and on the three virtual machines (IA32, X64, AA64) must log the same device
# paths, positions and RESULT lines; and machine files with a wrong controller, device, companion or PCI place
# are refused by every runner before anything boots. Without images, the simulator alone.
find_package(Python3 COMPONENTS Interpreter)
if(Python3_Interpreter_FOUND AND TARGET quelmar_sim_runner)
  set(QUELMAR_FIDELITY_RUNNERS sim)
  if(QUELMAR_IMAGES)
    set(QUELMAR_FIDELITY_RUNNERS sim,ia32,x64,aa64)
  endif()
  add_test(NAME fidelity_machines
    COMMAND Python3::Interpreter ${CMAKE_SOURCE_DIR}/tests/fidelity/fidelity.py
            --runners ${QUELMAR_FIDELITY_RUNNERS} --jobs 2)
  # Two machines at a time, each on four runners.
  set_tests_properties(fidelity_machines PROPERTIES LABELS vm TIMEOUT 900 PROCESSORS 8
    ENVIRONMENT "QUELMAR_BUILD_DIR=${CMAKE_BINARY_DIR}")
  add_test(NAME fidelity_refusals
    COMMAND Python3::Interpreter ${CMAKE_SOURCE_DIR}/tests/fidelity/fidelity.py
            --runners ${QUELMAR_FIDELITY_RUNNERS} --refusals)
  set_tests_properties(fidelity_refusals PROPERTIES LABELS vm TIMEOUT 300
    ENVIRONMENT "QUELMAR_BUILD_DIR=${CMAKE_BINARY_DIR}")
endif()
