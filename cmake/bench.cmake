# Benchmark programs (bench/): the module's message lookup, INI reader, pattern matcher and
# device look beside established libraries or the firmware's floor, and the image sizes.
# They print figures; nothing passes or fails on them. `./quelmar bench` builds them
# without sanitizers, with the peers' optimisation (-O2), in build-bench/ and runs them.
find_package(PkgConfig QUIET)
set(QUELMAR_BENCH_LIBRARIES_FOUND OFF)
if(PkgConfig_FOUND)
  pkg_check_modules(QUELMAR_LIBXML2 QUIET IMPORTED_TARGET libxml-2.0)
  pkg_check_modules(QUELMAR_EXPAT QUIET IMPORTED_TARGET expat)
  pkg_check_modules(QUELMAR_PUGIXML QUIET IMPORTED_TARGET pugixml)
  pkg_check_modules(QUELMAR_INIH QUIET IMPORTED_TARGET inih)
  if(QUELMAR_LIBXML2_FOUND AND QUELMAR_EXPAT_FOUND AND QUELMAR_PUGIXML_FOUND AND QUELMAR_INIH_FOUND)
    set(QUELMAR_BENCH_LIBRARIES_FOUND ON)
  endif()
endif()
option(QUELMAR_BENCH "Build the benchmark programs (needs libxml2, expat, pugixml and inih)"
       ${QUELMAR_BENCH_LIBRARIES_FOUND})

if(QUELMAR_BENCH)
  if(NOT QUELMAR_BENCH_LIBRARIES_FOUND)
    message(FATAL_ERROR "QUELMAR_BENCH needs libxml2, expat, pugixml and inih (see tools/packages.txt)")
  endif()
  add_custom_target(quelmar_benchmarks)
  # The flags the module, the simulated firmware and the benchmarks were built with, for
  # the printed tables.
  string(TOUPPER "${CMAKE_BUILD_TYPE}" build_type)
  string(STRIP "${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_${build_type}}" QUELMAR_BENCH_FLAGS)
  # quelmar_bench(<name> [libraries...]): bench/<name>.cpp on the module's static library
  # and the simulated firmware.
  function(quelmar_bench NAME)
    add_executable(${NAME} ${CMAKE_SOURCE_DIR}/bench/${NAME}.cpp)
    target_compile_options(${NAME} PRIVATE ${QUELMAR_HOST_WARNINGS})
    target_compile_definitions(${NAME} PRIVATE QUELMAR_BENCH_FLAGS="${QUELMAR_BENCH_FLAGS}")
    target_link_libraries(${NAME} PRIVATE quelmar_static quelmar_sim ${ARGN})
    add_dependencies(quelmar_benchmarks ${NAME})
  endfunction()
  quelmar_bench(message_lookup_bench PkgConfig::QUELMAR_LIBXML2 PkgConfig::QUELMAR_EXPAT PkgConfig::QUELMAR_PUGIXML)
  quelmar_bench(ini_read_bench PkgConfig::QUELMAR_INIH)
  quelmar_bench(pattern_search_bench)
  quelmar_bench(device_look_bench)
  if(QUELMAR_IMAGES)
    add_executable(image_size_bench ${CMAKE_SOURCE_DIR}/bench/image_size_bench.cpp)
    target_compile_options(image_size_bench PRIVATE ${QUELMAR_HOST_WARNINGS})
    target_compile_definitions(image_size_bench PRIVATE QUELMAR_IMAGE_DIR="${CMAKE_BINARY_DIR}")
    add_dependencies(image_size_bench quelmar_ia32 quelmar_x64 quelmar_aa64)
    add_dependencies(quelmar_benchmarks image_size_bench)
  endif()
endif()
