# The firmware images: the module for IA32 (PE32) and X64 (PE32+), compiled with clang
# for the UEFI targets and linked by lld-link, from the same sources as the host build.
find_program(QUELMAR_CLANGXX NAMES clang++-14 clang++ REQUIRED)
find_program(QUELMAR_LLD_LINK NAMES lld-link-14 lld-link REQUIRED)

set(QUELMAR_IMAGE_CXXFLAGS
  -std=c++17 -O2 -ffreestanding -nostdlibinc -fno-stack-protector -fshort-wchar -mno-sse
  -fno-exceptions -fno-rtti -fno-threadsafe-statics -mno-stack-arg-probe -fno-asynchronous-unwind-tables
  -Wall -Wextra -Werror -Wglobal-constructors -I${CMAKE_SOURCE_DIR})

# quelmar_image(<name> <arch> <entry> <subsystem> <output> SOURCES ...)
function(quelmar_image NAME ARCH ENTRY SUBSYSTEM OUTPUT)
  cmake_parse_arguments(IMG "" "" "SOURCES;DEFINES" ${ARGN})
  if(ARCH STREQUAL "ia32")
    set(target_flags --target=i686-unknown-windows -march=i686)
    set(machine x86)
  else()
    set(target_flags --target=x86_64-unknown-windows -mno-red-zone)
    set(machine x64)
  endif()
  set(objdir ${CMAKE_BINARY_DIR}/${ARCH}/obj/${NAME})
  set(objects)
  foreach(src ${IMG_SOURCES})
    file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${src})
    string(REPLACE "/" "_" flat ${rel})
    set(obj ${objdir}/${flat}.obj)
    set(defs)
    foreach(d ${IMG_DEFINES})
      list(APPEND defs -D${d})
    endforeach()
    add_custom_command(OUTPUT ${obj}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${objdir}
      COMMAND ${QUELMAR_CLANGXX} ${target_flags} ${QUELMAR_IMAGE_CXXFLAGS} ${defs} -MD -MF ${obj}.d -c ${src} -o ${obj}
      DEPENDS ${src}
      DEPFILE ${obj}.d
      COMMENT "Compiling ${rel} for ${ARCH}"
      VERBATIM)
    list(APPEND objects ${obj})
  endforeach()
  add_custom_command(OUTPUT ${OUTPUT}
    COMMAND ${QUELMAR_LLD_LINK} -nologo -machine:${machine} -subsystem:${SUBSYSTEM} -entry:${ENTRY}
            -nodefaultlib -out:${OUTPUT} ${objects}
    DEPENDS ${objects}
    COMMENT "Linking ${OUTPUT}"
    VERBATIM)
  add_custom_target(${NAME}_${ARCH} ALL DEPENDS ${OUTPUT})
endfunction()

foreach(arch ia32 x64)
  quelmar_image(quelmar ${arch} KelTestModuleEntryPoint efi_boot_service_driver
    ${CMAKE_BINARY_DIR}/${arch}/Quelmar.efi
    SOURCES ${QUELMAR_MODULE_SOURCES} ${QUELMAR_IMAGE_RUNTIME_SOURCES})
endforeach()

add_test(NAME images COMMAND ${CMAKE_SOURCE_DIR}/tests/images/check_images.sh ${CMAKE_BINARY_DIR})
set_tests_properties(images PROPERTIES LABELS unit)
