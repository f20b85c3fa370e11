# Port test scenarios on whole machines: each runs in QEMU (./quelmar vm) and in the
# simulated firmware (./quelmar sim) with the same machine file and operator script,
# and both must report the same RESULT line; without images, in the simulator only. The
# one-by-one port test also runs on AA64: hot-plug, unplug and Enter on the virt machine.
find_package(Python3 COMPONENTS Interpreter)
if(Python3_Interpreter_FOUND AND TARGET quelmar_sim_runner)
  set(QUELMAR_PORT_RUNNERS sim)
  if(QUELMAR_IMAGES)
    set(QUELMAR_PORT_RUNNERS vm,sim)
  endif()
  foreach(scenario port_one_by_one port_all_at_once_unplugged interactive_customer interactive_field
                   interactive_cancel)
    add_test(NAME vm_${scenario}
      COMMAND Python3::Interpreter ${CMAKE_SOURCE_DIR}/tests/vm/port_scenarios_test.py ${scenario}
              --runners ${QUELMAR_PORT_RUNNERS})
    set_tests_properties(vm_${scenario} PROPERTIES LABELS vm TIMEOUT 150
      ENVIRONMENT "QUELMAR_BUILD_DIR=${CMAKE_BINARY_DIR}")
  endforeach()
  if(QUELMAR_IMAGES)
    add_test(NAME vm_port_one_by_one_aa64
      COMMAND Python3::Interpreter ${CMAKE_SOURCE_DIR}/tests/vm/port_scenarios_test.py port_one_by_one
              --arch aa64 --runners vm,sim --timeout 90)
    set_tests_properties(vm_port_one_by_one_aa64 PROPERTIES LABELS vm TIMEOUT 200
      ENVIRONMENT "QUELMAR_BUILD_DIR=${CMAKE_BINARY_DIR}")
  endif()
endif()
