# Host build: the module as a static library (unit tests) and as a shared object that
# the simulated firmware loads afresh for every scenario, the simulator and the tests.
# The test programs need GoogleTest; without it (a machine set up only to run the module,
# `./quelmar setup run`) the module, the host and the runners still build.
find_package(GTest)
find_package(nlohmann_json 3 REQUIRED)
find_package(Threads REQUIRED)

set(QUELMAR_HOST_WARNINGS -Wall -Wextra -Werror)
if(QUELMAR_SANITIZE)
  set(QUELMAR_SANITIZER_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_compile_options(${QUELMAR_SANITIZER_FLAGS})
  add_link_options(${QUELMAR_SANITIZER_FLAGS})
  # With both sanitizers, g++ takes about six times as long at -O2 as at -O0 on the test
  # programs, which is most of a first build on a small machine. The test programs, the
  # host and the tools are compiled -O0; the module and the simulated firmware, where
  # the tests spend their time, keep -O2 (QUELMAR_RUN_OPTIMISATION, below), but for the
  # reading of machine files, which runs once a scenario and compiles four times faster
  # at -Og, and the simulated USB bus, which compiles three times faster at -Og and
  # leaves the simulated scenarios as fast (152 against 155 processor seconds).
  # Line tables (-g1) rather than full debug information: the sanitizers' reports keep
  # their files and lines, and the largest files compile 4 to 12% faster. (A Debug
  # configuration keeps full information for a debugger.)
  foreach(config RELWITHDEBINFO RELEASE)
    string(REGEX REPLACE "-O[123s]" "-O0" CMAKE_CXX_FLAGS_${config} "${CMAKE_CXX_FLAGS_${config}}")
    string(REGEX REPLACE "(^| )-g( |$)" "\\1-g1\\2" CMAKE_CXX_FLAGS_${config} "${CMAKE_CXX_FLAGS_${config}}")
  endforeach()
  set(QUELMAR_RUN_OPTIMISATION -O2)
  # The test programs' own code (their GoogleTest cases and fixtures) with AddressSanitizer
  # only: UndefinedBehaviorSanitizer doubles its compile time (14.4 s against 6.7 s for
  # the largest), and the code under test, the module, the simulated firmware, the host
  # and the tools, keeps both.
  set(QUELMAR_TEST_PROGRAM_FLAGS -fno-sanitize=undefined)
  set_source_files_properties(${CMAKE_SOURCE_DIR}/sim/machine.cpp ${CMAKE_SOURCE_DIR}/sim/usb.cpp PROPERTIES
    COMPILE_OPTIONS -Og)
endif()

add_library(quelmar_objects OBJECT ${QUELMAR_MODULE_SOURCES})
target_include_directories(quelmar_objects PUBLIC ${CMAKE_SOURCE_DIR})
# No exceptions, RTTI or unique symbols in the module: the same rules as the image, and
# unique symbols would keep a loaded copy from ever being unloaded.
target_compile_options(quelmar_objects PRIVATE ${QUELMAR_HOST_WARNINGS} -fno-exceptions -fno-rtti -fno-gnu-unique
  -fno-threadsafe-statics ${QUELMAR_RUN_OPTIMISATION})
set_target_properties(quelmar_objects PROPERTIES POSITION_INDEPENDENT_CODE ON)

add_library(quelmar_static STATIC $<TARGET_OBJECTS:quelmar_objects>)
target_include_directories(quelmar_static PUBLIC ${CMAKE_SOURCE_DIR})

# The module image for the simulated firmware. -Bsymbolic binds the module to its own
# globals, so every loaded copy has state of its own.
add_library(quelmar_module SHARED $<TARGET_OBJECTS:quelmar_objects>)
target_link_options(quelmar_module PRIVATE -Wl,-Bsymbolic -Wl,--no-undefined)

file(GLOB QUELMAR_SIM_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/sim/*.cpp)
if(QUELMAR_SIM_SOURCES)
  add_library(quelmar_sim STATIC ${QUELMAR_SIM_SOURCES})
  target_include_directories(quelmar_sim PUBLIC ${CMAKE_SOURCE_DIR})
  target_compile_options(quelmar_sim PRIVATE ${QUELMAR_HOST_WARNINGS} ${QUELMAR_RUN_OPTIMISATION})
  target_link_libraries(quelmar_sim PUBLIC nlohmann_json::nlohmann_json ${CMAKE_DL_LIBS} Threads::Threads)
  target_compile_definitions(quelmar_sim PUBLIC QUELMAR_MODULE_PATH="$<TARGET_FILE:quelmar_module>"
    QUELMAR_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  add_dependencies(quelmar_sim quelmar_module)
endif()

# Fast tests of single routines, linked with the module's static library.
file(GLOB QUELMAR_UNIT_TEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/unit/*.cpp)
if(QUELMAR_UNIT_TEST_SOURCES AND GTest_FOUND)
  add_executable(unit_tests ${QUELMAR_UNIT_TEST_SOURCES})
  target_compile_options(unit_tests PRIVATE ${QUELMAR_HOST_WARNINGS} ${QUELMAR_TEST_PROGRAM_FLAGS})
  target_link_libraries(unit_tests PRIVATE quelmar_static GTest::gtest GTest::gtest_main)
  target_precompile_headers(unit_tests PRIVATE <gtest/gtest.h> <string> <vector>)
  if(TARGET quelmar_sim)
    target_link_libraries(unit_tests PRIVATE quelmar_sim)
  endif()
  add_test(NAME unit COMMAND unit_tests)
  set_tests_properties(unit PROPERTIES LABELS unit)
endif()

# Scenarios against the simulated firmware, each on a freshly loaded module.
file(GLOB QUELMAR_SIM_TEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/sim/*.cpp)
if(QUELMAR_SIM_TEST_SOURCES AND TARGET quelmar_sim AND GTest_FOUND)
  add_executable(sim_tests ${QUELMAR_SIM_TEST_SOURCES})
  target_compile_options(sim_tests PRIVATE ${QUELMAR_HOST_WARNINGS} ${QUELMAR_TEST_PROGRAM_FLAGS})
  target_link_libraries(sim_tests PRIVATE quelmar_sim GTest::gtest GTest::gtest_main)
  # GoogleTest, the JSON library and the standard headers every scenario includes are
  # parsed once for the whole program rather than once a file.
  target_precompile_headers(sim_tests PRIVATE <gtest/gtest.h> <nlohmann/json.hpp> <filesystem> <functional>
    <map> <memory> <optional> <string> <vector>)
  # The host's fault sweep boots the reference host (cmake/host_app.cmake).
  target_compile_definitions(sim_tests PRIVATE QUELMAR_HOST_PATH="$<TARGET_FILE:quelmar_host>")
  add_dependencies(sim_tests quelmar_host)
  # Every scenario loads a fresh module copy, which is what costs time: the suite runs
  # as shards that ctest can spread over the machine's cores.
  set(QUELMAR_SIM_SHARDS 8)
  math(EXPR last_shard "${QUELMAR_SIM_SHARDS} - 1")
  foreach(shard RANGE ${last_shard})
    add_test(NAME sim_${shard} COMMAND sim_tests)
    set_tests_properties(sim_${shard} PROPERTIES LABELS "unit;sim"
      ENVIRONMENT "GTEST_TOTAL_SHARDS=${QUELMAR_SIM_SHARDS};GTEST_SHARD_INDEX=${shard}")
  endforeach()
endif()
