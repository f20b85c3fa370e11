# The board map, the learning of port lists and where a missed device is: learning end to end on the simulated
# firmware (with its refusals of bad input) and on both virtual machines. The map itself
# is compared across the runners in the fidelity suite's boots (fidelity_machines).
find_package(Python3 COMPONENTS Interpreter)
if(Python3_Interpreter_FOUND AND TARGET quelmar_sim_runner)
  add_test(NAME learn_sim COMMAND Python3::Interpreter ${CMAKE_SOURCE_DIR}/tests/vm/learn_test.py sim)
  set_tests_properties(learn_sim PROPERTIES LABELS vm TIMEOUT 120 ENVIRONMENT "QUELMAR_BUILD_DIR=${CMAKE_BINARY_DIR}")
  # The map on the default machine (one boot a runner) and on a board without USB.
  add_test(NAME map_sim COMMAND Python3::Interpreter ${CMAKE_SOURCE_DIR}/tests/vm/map_test.py sim)
  set_tests_properties(map_sim PROPERTIES LABELS vm TIMEOUT 120 ENVIRONMENT "QUELMAR_BUILD_DIR=${CMAKE_BINARY_DIR}")
  # Where the device is: results lines and transcript of missed positions (simulator boots).
  add_test(NAME where_sim COMMAND Python3::Interpreter ${CMAKE_SOURCE_DIR}/tests/vm/where_test.py)
  set_tests_properties(where_sim PROPERTIES LABELS vm TIMEOUT 120 ENVIRONMENT "QUELMAR_BUILD_DIR=${CMAKE_BINARY_DIR}")
  if(QUELMAR_IMAGES)
    add_test(NAME map_vm COMMAND Python3::Interpreter ${CMAKE_SOURCE_DIR}/tests/vm/map_test.py sim,ia32,x64)
    set_tests_properties(map_vm PROPERTIES LABELS vm TIMEOUT 300 ENVIRONMENT "QUELMAR_BUILD_DIR=${CMAKE_BINARY_DIR}")
    # Four boots a virtual machine (three boards, one Esc at the first port), both at once.
    add_test(NAME learn_vm COMMAND Python3::Interpreter ${CMAKE_SOURCE_DIR}/tests/vm/learn_test.py ia32,x64)
    set_tests_properties(learn_vm PROPERTIES LABELS vm TIMEOUT 900 PROCESSORS 2
      ENVIRONMENT "QUELMAR_BUILD_DIR=${CMAKE_BINARY_DIR}")
  endif()
endif()

# The host's port-list file reading and editing, on its own (a machine set up only to run
# the module has no GoogleTest, and configures without it).
if(GTest_FOUND)
  add_executable(port_list_file_tests ${CMAKE_SOURCE_DIR}/tests/vm/port_list_file_test.cpp
    ${CMAKE_SOURCE_DIR}/host/port_list_file.cpp)
  target_include_directories(port_list_file_tests PRIVATE ${CMAKE_SOURCE_DIR})
  target_compile_options(port_list_file_tests PRIVATE ${QUELMAR_HOST_WARNINGS})
  # The test's own code only; the host's port-list code it tests keeps both sanitizers.
  set_source_files_properties(${CMAKE_SOURCE_DIR}/tests/vm/port_list_file_test.cpp PROPERTIES
    COMPILE_OPTIONS "${QUELMAR_TEST_PROGRAM_FLAGS}")
  target_link_libraries(port_list_file_tests PRIVATE GTest::gtest GTest::gtest_main)
  add_test(NAME learn_port_list_file COMMAND port_list_file_tests)
  set_tests_properties(learn_port_list_file PROPERTIES LABELS unit)
endif()
