# Benchmark programs (bench/): the module's message lookup, INI reader and pattern matcher
# beside established libraries. They print figures; nothing passes or fails on them.
# `./quelmar bench` builds them without sanitizers in build-bench/ and runs them.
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
  # quelmar_bench(<name> [libraries...]): bench/<name>.cpp on the module's static library
  # and the simulated firmware.
  function(quelmar_bench NAME)
    add_executable(${NAME} ${CMAKE_SOURCE_DIR}/bench/${NAME}.cpp)
    target_compile_options(${NAME} PRIVATE ${QUELMAR_HOST_WARNINGS})
    target_link_libraries(${NAME} PRIVATE quelmar_static quelmar_sim ${ARGN})
    add_dependencies(quelmar_benchmarks ${NAME})
  endfunction()
  quelmar_bench(message_lookup_bench PkgConfig::QUELMAR_LIBXML2 PkgConfig::QUELMAR_EXPAT PkgConfig::QUELMAR_PUGIXML)
  quelmar_bench(ini_read_bench PkgConfig::QUELMAR_INIH)
  quelmar_bench(pattern_search_bench)
endif()
