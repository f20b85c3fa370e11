# The firmware images: the module for IA32 (PE32), X64 and AA64 (PE32+, AArch64),
# compiled with clang for the UEFI targets and linked by lld-link, from the same sources
# as the host build.
#
# Built for size, as firmware drivers usually are: -Oz with link-time optimisation, every
# function and datum in a section of its own so that the linker drops what nothing
# references (-opt:ref) and folds identical code and constants (-opt:icf), and the
# read-only data in the code section, which saves a section's padding.
find_program(QUELMAR_CLANGXX NAMES clang++-14 clang++ REQUIRED)
find_program(QUELMAR_LLD_LINK NAMES lld-link-14 lld-link REQUIRED)

set(QUELMAR_IMAGE_CXXFLAGS
  -std=c++17 -Oz -ffunction-sections -fdata-sections -ffreestanding -nostdlibinc -fno-stack-protector
  -fshort-wchar -fno-exceptions -fno-rtti -fno-threadsafe-statics -mno-stack-arg-probe -fno-asynchronous-unwind-tables
  -Wall -Wextra -Werror -Wglobal-constructors -I${CMAKE_SOURCE_DIR})

# Link-time optimisation for all but the compiler's runtime (platform/image/): the code
# generator calls memset and the IA32 64-bit arithmetic helpers after optimisation, so
# they must be plain objects that link-time optimisation cannot drop.
set(QUELMAR_IMAGE_LTO_FLAGS -flto)

# The architectures, each with its compiler target and lld-link machine. The code keeps to
# the general registers on all of them (-mno-sse, -mgeneral-regs-only): the module does
# no floating point, and copies and initialisers must not depend on the state the
# firmware left the floating-point unit in.
set(QUELMAR_IMAGE_ARCHES ia32 x64 aa64)
set(QUELMAR_IMAGE_TARGET_ia32 --target=i686-unknown-windows -march=i686 -mno-sse)
set(QUELMAR_IMAGE_TARGET_x64 --target=x86_64-unknown-windows -mno-red-zone -mno-sse)
set(QUELMAR_IMAGE_TARGET_aa64 --target=aarch64-unknown-windows -mgeneral-regs-only)
set(QUELMAR_IMAGE_MACHINE_ia32 x86)
set(QUELMAR_IMAGE_MACHINE_x64 x64)
set(QUELMAR_IMAGE_MACHINE_aa64 arm64)

# quelmar_image(<name> <arch> <entry> <subsystem> <output> SOURCES ...)
function(quelmar_image NAME ARCH ENTRY SUBSYSTEM OUTPUT)
  cmake_parse_arguments(IMG "" "" "SOURCES;DEFINES" ${ARGN})
  set(target_flags ${QUELMAR_IMAGE_TARGET_${ARCH}})
  set(machine ${QUELMAR_IMAGE_MACHINE_${ARCH}})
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
    set(lto ${QUELMAR_IMAGE_LTO_FLAGS})
    if(rel MATCHES "^platform/image/")
      set(lto)
    endif()
    add_custom_command(OUTPUT ${obj}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${objdir}
      COMMAND ${QUELMAR_CLANGXX} ${target_flags} ${QUELMAR_IMAGE_CXXFLAGS} ${lto} ${defs} -MD -MF ${obj}.d -c ${src} -o ${obj}
      DEPENDS ${src}
      DEPFILE ${obj}.d
      COMMENT "Compiling ${rel} for ${ARCH}"
      VERBATIM)
    list(APPEND objects ${obj})
  endforeach()
  add_custom_command(OUTPUT ${OUTPUT}
    COMMAND ${QUELMAR_LLD_LINK} -nologo -machine:${machine} -subsystem:${SUBSYSTEM} -entry:${ENTRY}
            -nodefaultlib -opt:ref -opt:icf -merge:.rdata=.text -out:${OUTPUT} ${objects}
    DEPENDS ${objects}
    COMMENT "Linking ${OUTPUT}"
    VERBATIM)
  add_custom_target(${NAME}_${ARCH} ALL DEPENDS ${OUTPUT})
endfunction()

foreach(arch ${QUELMAR_IMAGE_ARCHES})
  quelmar_image(quelmar ${arch} KelTestModuleEntryPoint efi_boot_service_driver
    ${CMAKE_BINARY_DIR}/${arch}/Quelmar.efi
    SOURCES ${QUELMAR_MODULE_SOURCES} ${QUELMAR_IMAGE_RUNTIME_SOURCES})
endforeach()

add_test(NAME images COMMAND ${CMAKE_SOURCE_DIR}/tests/images/check_images.sh ${CMAKE_BINARY_DIR})
set_tests_properties(images PROPERTIES LABELS unit)
