# Soak: 100 test runs in one loaded module on the soak machine, with the firmware's memory
# map read before, during and after them, in QEMU with OVMF (both architectures) and in the
# simulated firmware.
find_package(Python3 COMPONENTS Interpreter)
if(Python3_Interpreter_FOUND)
  set(QUELMAR_SOAK_ENV QUELMAR_BUILD_DIR=${CMAKE_BINARY_DIR})
  if(QUELMAR_IMAGES)
    foreach(arch x64 ia32)
      add_test(NAME vm_soak_${arch}
        COMMAND Python3::Interpreter ${CMAKE_SOURCE_DIR}/tests/vm/soak_test.py --runner vm --arch ${arch})
      set_tests_properties(vm_soak_${arch} PROPERTIES LABELS vm TIMEOUT 260 ENVIRONMENT "${QUELMAR_SOAK_ENV}")
    endforeach()
  endif()
  if(TARGET quelmar_sim_runner)
    add_test(NAME vm_sim_soak
      COMMAND Python3::Interpreter ${CMAKE_SOURCE_DIR}/tests/vm/soak_test.py --runner sim --arch x64)
    set_tests_properties(vm_sim_soak PROPERTIES LABELS vm TIMEOUT 60 ENVIRONMENT "${QUELMAR_SOAK_ENV}")
  endif()
endif()
