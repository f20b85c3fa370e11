# The reference diagnostics host: a UEFI application for IA32, X64 and AA64 beside the module
# images, and a shared object that the simulated firmware starts as its boot file.
file(GLOB QUELMAR_HOST_APP_SOURCES CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/host/*.cpp
  ${CMAKE_SOURCE_DIR}/platform/lib/*.cpp
  ${CMAKE_SOURCE_DIR}/support/wide_string.cpp
  ${CMAKE_SOURCE_DIR}/support/kept_files.cpp
  ${CMAKE_SOURCE_DIR}/options/option_tokenizer.cpp
  # The module's controller numbering, for the position of the host's own USB device.
  ${CMAKE_SOURCE_DIR}/machine/usb_controller_number.cpp
  ${CMAKE_SOURCE_DIR}/machine/device_path_nodes.cpp
  ${CMAKE_SOURCE_DIR}/machine/usb_position.cpp
  ${CMAKE_SOURCE_DIR}/support/output.cpp
  ${CMAKE_SOURCE_DIR}/support/debug_log.cpp
  ${CMAKE_SOURCE_DIR}/support/file_io.cpp)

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
