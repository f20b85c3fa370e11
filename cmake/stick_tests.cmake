# The test stick (tests/vm/stick_test.py): the image alone, then one plain and one signed
# stick booted as USB mass storage on IA32 and X64; the report (tests/vm/report_test.py):
# its pages and refusals, and a failing run's page rendered in headless Chromium.
find_package(Python3 COMPONENTS Interpreter)
if(Python3_Interpreter_FOUND AND QUELMAR_IMAGES AND TARGET quelmar_sim_runner)
  set(QUELMAR_STICK_ENV QUELMAR_BUILD_DIR=${CMAKE_BINARY_DIR})
  add_test(NAME stick_image COMMAND Python3::Interpreter ${CMAKE_SOURCE_DIR}/tests/vm/stick_test.py)
  set_tests_properties(stick_image PROPERTIES LABELS unit TIMEOUT 120 ENVIRONMENT "${QUELMAR_STICK_ENV}")
  foreach(arch ia32 x64)
    add_test(NAME vm_stick_${arch}
      COMMAND Python3::Interpreter ${CMAKE_SOURCE_DIR}/tests/vm/stick_test.py --arch ${arch})
    # The first Secure Boot run of a build enrols the IA32 store first.
    set_tests_properties(vm_stick_${arch} PROPERTIES LABELS vm TIMEOUT 600 ENVIRONMENT "${QUELMAR_STICK_ENV}")
  endforeach()
endif()
if(Python3_Interpreter_FOUND AND TARGET quelmar_sim_runner)
  add_test(NAME report COMMAND Python3::Interpreter ${CMAKE_SOURCE_DIR}/tests/vm/report_test.py)
  set_tests_properties(report PROPERTIES LABELS "unit;sim" TIMEOUT 180
    ENVIRONMENT "QUELMAR_BUILD_DIR=${CMAKE_BINARY_DIR}")
endif()
