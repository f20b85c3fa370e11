# The simulated machine runner (./quelmar sim): the reference host and the module in the
# simulated firmware, on a machine file's machine, following an operator script.
if(TARGET quelmar_sim)
  add_executable(quelmar_sim_runner ${CMAKE_SOURCE_DIR}/tools/sim_runner.cpp ${CMAKE_SOURCE_DIR}/tools/operator_script.cpp
    ${CMAKE_SOURCE_DIR}/tools/runner_checks.cpp
    ${CMAKE_SOURCE_DIR}/tools/run_verdict.cpp)
  set_target_properties(quelmar_sim_runner PROPERTIES OUTPUT_NAME quelmar-sim)
  target_include_directories(quelmar_sim_runner PRIVATE ${CMAKE_SOURCE_DIR})
  target_compile_options(quelmar_sim_runner PRIVATE ${QUELMAR_HOST_WARNINGS})
  target_compile_definitions(quelmar_sim_runner PRIVATE QUELMAR_HOST_PATH="$<TARGET_FILE:quelmar_host>"
    QUELMAR_BUILD_DIR="${CMAKE_BINARY_DIR}")
  target_link_libraries(quelmar_sim_runner PRIVATE quelmar_sim)
  add_dependencies(quelmar_sim_runner quelmar_host quelmar_module)
endif()

# The runner's operator on the table of cases shared with the QEMU runner's.
if(GTest_FOUND)
add_executable(operator_script_tests ${CMAKE_SOURCE_DIR}/tests/vm/operator_script_test.cpp
  ${CMAKE_SOURCE_DIR}/tools/operator_script.cpp)
target_include_directories(operator_script_tests PRIVATE ${CMAKE_SOURCE_DIR})
target_compile_options(operator_script_tests PRIVATE ${QUELMAR_HOST_WARNINGS})
# The test's own code only; the operator code it tests keeps both sanitizers.
set_source_files_properties(${CMAKE_SOURCE_DIR}/tests/vm/operator_script_test.cpp PROPERTIES
  COMPILE_OPTIONS "${QUELMAR_TEST_PROGRAM_FLAGS}")
target_compile_definitions(operator_script_tests PRIVATE QUELMAR_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
target_link_libraries(operator_script_tests PRIVATE nlohmann_json::nlohmann_json GTest::gtest GTest::gtest_main)
add_test(NAME vm_operator_script_sim COMMAND operator_script_tests)
set_tests_properties(vm_operator_script_sim PROPERTIES LABELS vm)
endif()

# The reference host in the simulated firmware: settings, variables, lines, power-off.
if(TARGET quelmar_sim AND GTest_FOUND)
  add_executable(host_tests ${CMAKE_SOURCE_DIR}/tests/vm/host_test.cpp)
  target_compile_options(host_tests PRIVATE ${QUELMAR_HOST_WARNINGS} ${QUELMAR_TEST_PROGRAM_FLAGS})
  target_compile_definitions(host_tests PRIVATE QUELMAR_HOST_PATH="$<TARGET_FILE:quelmar_host>")
  target_link_libraries(host_tests PRIVATE quelmar_sim GTest::gtest GTest::gtest_main)
  add_dependencies(host_tests quelmar_host quelmar_module)
  add_test(NAME host COMMAND host_tests)
  set_tests_properties(host PROPERTIES LABELS "unit;sim")
endif()

# The checkers of port lists and message files: the module's own readers over the
# simulated firmware (./quelmar check-ports, ./quelmar check-messages).
if(TARGET quelmar_sim)
  foreach(checker check_ports check_messages)
    if(EXISTS ${CMAKE_SOURCE_DIR}/tools/${checker}.cpp)
      add_executable(quelmar_${checker} ${CMAKE_SOURCE_DIR}/tools/${checker}.cpp
        ${CMAKE_SOURCE_DIR}/tools/module_session.cpp)
      string(REPLACE "_" "-" name ${checker})
      set_target_properties(quelmar_${checker} PROPERTIES OUTPUT_NAME quelmar-${name})
      target_include_directories(quelmar_${checker} PRIVATE ${CMAKE_SOURCE_DIR})
      target_compile_options(quelmar_${checker} PRIVATE ${QUELMAR_HOST_WARNINGS})
      target_link_libraries(quelmar_${checker} PRIVATE quelmar_sim)
      add_dependencies(quelmar_${checker} quelmar_module)
    endif()
  endforeach()
endif()
