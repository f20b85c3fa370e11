# A short fuzzing run of every target as part of the tests (label fuzz).
# The targets are built by the runner in a fuzz tree of their own inside this build
# tree, with clang.
find_program(QUELMAR_FUZZ_CLANGXX NAMES clang++-14 clang++)
if(QUELMAR_FUZZ_CLANGXX)
  add_test(NAME fuzz
    COMMAND ${CMAKE_SOURCE_DIR}/tools/fuzz.sh --build-dir ${CMAKE_BINARY_DIR}/fuzz --seconds 4)
  set_tests_properties(fuzz PROPERTIES LABELS fuzz TIMEOUT 1200)
endif()
