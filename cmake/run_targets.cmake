# What `./quelmar vm` and `./quelmar sim` run, as targets of their own, so that a first run
# builds only that and not every test program: quelmar_run_<arch> holds the firmware
# images of one architecture (module, host, enrollment application), quelmar_run_sim the
# simulated machine runner with the module and host it loads.
foreach(arch ia32 x64 aa64)
  set(images)
  foreach(image quelmar quelmar_host quelmar_enroll)
    if(TARGET ${image}_${arch})
      list(APPEND images ${image}_${arch})
    endif()
  endforeach()
  if(images)
    add_custom_target(quelmar_run_${arch})
    add_dependencies(quelmar_run_${arch} ${images})
  endif()
endforeach()
if(TARGET quelmar_sim_runner)
  add_custom_target(quelmar_run_sim)
  add_dependencies(quelmar_run_sim quelmar_sim_runner quelmar_host quelmar_module)
endif()

# A machine set up only to run the module (`./quelmar setup run`) has no GoogleTest: the
# tree must configure there all the same, or a newcomer's first `./quelmar vm` stops at
# cmake. Configures a scratch tree with GoogleTest hidden.
add_test(NAME configure_without_gtest
  COMMAND ${CMAKE_COMMAND} -S ${CMAKE_SOURCE_DIR} -B ${CMAKE_BINARY_DIR}/configure-without-gtest -G ${CMAKE_GENERATOR}
          -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON)
set_tests_properties(configure_without_gtest PROPERTIES LABELS unit TIMEOUT 120)
