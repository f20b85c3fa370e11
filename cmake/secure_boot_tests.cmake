# Secure Boot on whole machines: signed images pass, unsigned, changed and foreign-signed
# modules are refused (tests/vm/secure_boot_test.py), on IA32, X64 and AA64 (the AAVMF
# package's test store, which trusts the same test key as X64's).
find_package(Python3 COMPONENTS Interpreter)
if(Python3_Interpreter_FOUND AND QUELMAR_IMAGES)
  foreach(arch ia32 x64 aa64)
    add_test(NAME vm_secure_boot_${arch}
      COMMAND Python3::Interpreter ${CMAKE_SOURCE_DIR}/tests/vm/secure_boot_test.py --arch ${arch})
    set_tests_properties(vm_secure_boot_${arch} PROPERTIES LABELS vm TIMEOUT 600
      ENVIRONMENT "QUELMAR_BUILD_DIR=${CMAKE_BINARY_DIR}")
  endforeach()
endif()
