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
