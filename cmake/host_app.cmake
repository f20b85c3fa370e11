# The reference diagnostics host: a UEFI application for IA32, X64 and AA64 beside the
# module images, and a shared object that the simulated firmware starts as its boot file.
# It takes the module's own positions, SMBIOS reader and support code from their sources.
file(GLOB QUELMAR_HOST_APP_SOURCES CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/host/*.cpp
  ${CMAKE_SOURCE_DIR}/platform/lib/*.cpp
  ${CMAKE_SOURCE_DIR}/options/option_tokenizer.cpp
  # The module's positions, controller numbering, SMBIOS reader and support code: the
  # board map, learning, where a device is and the position of the host's own device.
  ${CMAKE_SOURCE_DIR}/machine/*.cpp
  ${CMAKE_SOURCE_DIR}/support/*.cpp)

add_library(quelmar_host SHARED ${QUELMAR_HOST_APP_SOURCES})
target_include_directories(quelmar_host PRIVATE ${CMAKE_SOURCE_DIR})
target_compile_options(quelmar_host PRIVATE ${QUELMAR_HOST_WARNINGS} -fno-exceptions -fno-rtti -fno-gnu-unique
  -fno-threadsafe-statics)
target_link_options(quelmar_host PRIVATE -Wl,-Bsymbolic -Wl,--no-undefined)

if(QUELMAR_IMAGES)
  foreach(arch ${QUELMAR_IMAGE_ARCHES})
    quelmar_image(quelmar_host ${arch} QuelmarHostEntryPoint efi_application
      ${CMAKE_BINARY_DIR}/${arch}/QuelmarHost.efi
      SOURCES ${QUELMAR_HOST_APP_SOURCES} ${QUELMAR_IMAGE_RUNTIME_SOURCES})
  endforeach()
endif()
