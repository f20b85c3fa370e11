# Fuzz build: every fuzz/<target>.cpp becomes a sanitized libFuzzer program.
#
# Built with clang, AddressSanitizer and UndefinedBehaviorSanitizer, linked with the
# module's sources and the simulated firmware. Configured on its own (-DQUELMAR_FUZZ=ON),
# not beside the host tests and the images.
if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  message(FATAL_ERROR "the fuzz build needs clang++ (configure with -DCMAKE_CXX_COMPILER=clang++)")
endif()
find_package(nlohmann_json 3 REQUIRED)
find_package(Threads REQUIRED)

set(QUELMAR_FUZZ_WARNINGS -Wall -Wextra -Werror)
set(QUELMAR_FUZZ_SANITIZERS -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
# Line tables only (-g1): a finding's stack keeps its files and lines, and the tree,
# built afresh by the suite's fuzz test, compiles a little faster.
add_compile_options(-g1 ${QUELMAR_FUZZ_SANITIZERS})
add_link_options(${QUELMAR_FUZZ_SANITIZERS})

# The module, with the coverage instrumentation that guides the fuzzer.
add_library(quelmar_fuzz_module STATIC ${QUELMAR_MODULE_SOURCES})
target_include_directories(quelmar_fuzz_module PUBLIC ${CMAKE_SOURCE_DIR})
target_compile_options(quelmar_fuzz_module PRIVATE ${QUELMAR_FUZZ_WARNINGS} -fsanitize=fuzzer-no-link
  -fno-exceptions -fno-rtti -fno-threadsafe-statics)

# The simulated firmware, sanitized but not instrumented for coverage: the fuzzer is
# guided by what the module does, not by the simulator.
file(GLOB QUELMAR_FUZZ_SIM_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/sim/*.cpp)
# The fuzz targets build their machines in code; the machine-file reader (a third of the
# tree's compile time) is left out.
list(REMOVE_ITEM QUELMAR_FUZZ_SIM_SOURCES ${CMAKE_SOURCE_DIR}/sim/machine.cpp)
add_library(quelmar_fuzz_sim STATIC ${QUELMAR_FUZZ_SIM_SOURCES})
target_include_directories(quelmar_fuzz_sim PUBLIC ${CMAKE_SOURCE_DIR})
# -O1: the simulator is a small part of each input's time, and it is most of the tree's
# compile time.
target_compile_options(quelmar_fuzz_sim PRIVATE ${QUELMAR_FUZZ_WARNINGS} -O1)
# The fuzz targets call the module linked into them, never a loaded copy.
target_compile_definitions(quelmar_fuzz_sim PUBLIC QUELMAR_MODULE_PATH="" QUELMAR_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
target_link_libraries(quelmar_fuzz_sim PUBLIC nlohmann_json::nlohmann_json ${CMAKE_DL_LIBS} Threads::Threads)

file(GLOB QUELMAR_FUZZ_TARGET_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/fuzz/*.cpp)
set(QUELMAR_FUZZ_TARGETS)
set(QUELMAR_FUZZ_PCH_TARGET)
foreach(src ${QUELMAR_FUZZ_TARGET_SOURCES})
  get_filename_component(name ${src} NAME_WE)
  add_executable(fuzz_${name} ${src})
  # The harness and the simulator's headers, parsed once for every target (the same
  # flags for all of them): most of each target's compile time.
  if(QUELMAR_FUZZ_PCH_TARGET)
    target_precompile_headers(fuzz_${name} REUSE_FROM ${QUELMAR_FUZZ_PCH_TARGET})
  else()
    target_precompile_headers(fuzz_${name} PRIVATE ${CMAKE_SOURCE_DIR}/fuzz/harness.h)
    set(QUELMAR_FUZZ_PCH_TARGET fuzz_${name})
  endif()
  set_target_properties(fuzz_${name} PROPERTIES OUTPUT_NAME ${name} RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/targets)
  target_compile_options(fuzz_${name} PRIVATE ${QUELMAR_FUZZ_WARNINGS} -fsanitize=fuzzer-no-link)
  target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(fuzz_${name} PRIVATE quelmar_fuzz_module quelmar_fuzz_sim)
  list(APPEND QUELMAR_FUZZ_TARGETS ${name})
endforeach()
# The list of targets, for the runner.
file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/targets.txt CONTENT "$<JOIN:${QUELMAR_FUZZ_TARGETS},\n>\n")
