# Verdicts and checkers: the runners' exit codes, JUnit XML (read by Debian's
# python3-junitparser) and result file in the simulated firmware; the host from the
# firmware's shell on IA32, X64 and AA64; ./quelmar check-ports and check-messages.
find_package(Python3 COMPONENTS Interpreter)
# junitparser is Debian's package, installed for the system's own interpreter.
find_program(QUELMAR_SYSTEM_PYTHON NAMES python3 PATHS /usr/bin NO_DEFAULT_PATH)
if(Python3_Interpreter_FOUND AND TARGET quelmar_sim_runner)
  set(QUELMAR_VERDICT_ENV QUELMAR_BUILD_DIR=${CMAKE_BINARY_DIR})
  if(QUELMAR_SYSTEM_PYTHON)
    add_test(NAME vm_sim_verdicts COMMAND ${QUELMAR_SYSTEM_PYTHON} ${CMAKE_SOURCE_DIR}/tests/vm/verdict_test.py)
    set_tests_properties(vm_sim_verdicts PROPERTIES LABELS vm TIMEOUT 120 ENVIRONMENT "${QUELMAR_VERDICT_ENV}")
  endif()
  add_test(NAME checkers COMMAND Python3::Interpreter ${CMAKE_SOURCE_DIR}/tests/vm/checkers_test.py)
  set_tests_properties(checkers PROPERTIES LABELS "unit;sim" TIMEOUT 120 ENVIRONMENT "${QUELMAR_VERDICT_ENV}")
  if(QUELMAR_IMAGES)
    foreach(arch ia32 x64 aa64)
      add_test(NAME vm_shell_${arch}
        COMMAND Python3::Interpreter ${CMAKE_SOURCE_DIR}/tests/vm/shell_test.py --arch ${arch})
      set_tests_properties(vm_shell_${arch} PROPERTIES LABELS vm TIMEOUT 240 ENVIRONMENT "${QUELMAR_VERDICT_ENV}")
    endforeach()
  endif()
endif()
