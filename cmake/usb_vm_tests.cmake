# Mouse descriptor and USB device tests on whole machines: the default machine's runs on
# IA32, X64 and AA64, F8 and Esc at a standalone progress report (on AA64 too, whose keys
# take the serial line), and ./quelmar vm without an option string. Each boot runs in QEMU (./quelmar vm) and in the simulated firmware
# (./quelmar sim), which must end in the same RESULT lines; without images, in the
# simulator only.
find_package(Python3 COMPONENTS Interpreter)
if(Python3_Interpreter_FOUND AND TARGET quelmar_sim_runner)
  set(QUELMAR_USB_RUNNERS sim)
  if(QUELMAR_IMAGES)
    set(QUELMAR_USB_RUNNERS vm,sim)
  endif()
  # test name: boot and its arguments
  set(QUELMAR_USB_BOOTS
      "default_machine_ia32|default_machine --arch ia32"
      "default_machine_x64|default_machine --arch x64"
      "default_machine_aa64|default_machine --arch aa64 --timeout 90"
      "f8_at_progress|f8_at_progress --arch ia32"
      "esc_at_progress|esc_at_progress --arch x64"
      "f8_at_progress_aa64|f8_at_progress --arch aa64 --timeout 90"
      "esc_at_progress_aa64|esc_at_progress --arch aa64 --timeout 90"
      "main_command|main_command")
  foreach(entry ${QUELMAR_USB_BOOTS})
    string(REPLACE "|" ";" entry "${entry}")
    list(GET entry 0 name)
    list(GET entry 1 arguments)
    separate_arguments(arguments)
    add_test(NAME vm_usb_${name}
      COMMAND Python3::Interpreter ${CMAKE_SOURCE_DIR}/tests/vm/usb_scenarios_test.py ${arguments}
              --runners ${QUELMAR_USB_RUNNERS})
    set_tests_properties(vm_usb_${name} PROPERTIES LABELS vm TIMEOUT 150
      ENVIRONMENT "QUELMAR_BUILD_DIR=${CMAKE_BINARY_DIR}")
  endforeach()
endif()
