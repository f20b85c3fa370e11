# Fidelity of the simulated firmware: the machines of examples/machines/fidelity/ in the
# simulator and on the virtual machines (IA32, X64, AA64) must log the same device paths,
# positions and RESULT lines; machine files and scripts the emulator cannot follow are
# refused by every runner with the same message before anything boots; and a few
# generated machines, of a seed the test prints, compare alike. Without images, the
# simulator alone.
find_package(Python3 COMPONENTS Interpreter)
if(Python3_Interpreter_FOUND AND TARGET quelmar_sim_runner)
  set(QUELMAR_FIDELITY_RUNNERS sim)
  if(QUELMAR_IMAGES)
    set(QUELMAR_FIDELITY_RUNNERS sim,ia32,x64,aa64)
  endif()
  add_test(NAME fidelity_machines
    COMMAND Python3::Interpreter ${CMAKE_SOURCE_DIR}/tests/fidelity/fidelity.py
            --runners ${QUELMAR_FIDELITY_RUNNERS} --jobs 4)
  # Four machines at a time, each on four runners, with at most two virtual machines a
  # core (at most eight) running at once.
  set_tests_properties(fidelity_machines PROPERTIES LABELS vm TIMEOUT 900 PROCESSORS 8
    ENVIRONMENT "QUELMAR_BUILD_DIR=${CMAKE_BINARY_DIR}")
  add_test(NAME fidelity_refusals
    COMMAND Python3::Interpreter ${CMAKE_SOURCE_DIR}/tests/fidelity/fidelity.py
            --runners ${QUELMAR_FIDELITY_RUNNERS} --refusals)
  set_tests_properties(fidelity_refusals PROPERTIES LABELS vm TIMEOUT 300
    ENVIRONMENT "QUELMAR_BUILD_DIR=${CMAKE_BINARY_DIR}")
  # Three generated machines (about half a minute on the virtual machines), of the seed
  # of the 200-machine run in docs/fidelity.md, so that the suite gives the same verdict
  # every time; other seeds are run by hand with --generate N --seed S.
  add_test(NAME fidelity_generated
    COMMAND Python3::Interpreter ${CMAKE_SOURCE_DIR}/tests/fidelity/fidelity.py
            --runners ${QUELMAR_FIDELITY_RUNNERS} --generate 3 --seed 2026 --jobs 1)
  set_tests_properties(fidelity_generated PROPERTIES LABELS vm TIMEOUT 600 PROCESSORS 3
    ENVIRONMENT "QUELMAR_BUILD_DIR=${CMAKE_BINARY_DIR}")
endif()
