# The key enrollment application: a UEFI application for IA32, X64 and AA64 beside the host
# images that writes db, KEK and PK into a variable store in setup mode. Its check of the
# update files also runs in the unit tests.
set(QUELMAR_ENROLL_CHECK_SOURCES ${CMAKE_SOURCE_DIR}/enroll/auth_update.cpp)
if(TARGET unit_tests)
  target_sources(unit_tests PRIVATE ${QUELMAR_ENROLL_CHECK_SOURCES})
endif()

if(QUELMAR_IMAGES)
  set(QUELMAR_ENROLL_SOURCES
    ${CMAKE_SOURCE_DIR}/enroll/entry.cpp
    ${QUELMAR_ENROLL_CHECK_SOURCES}
    ${CMAKE_SOURCE_DIR}/host/console.cpp
    ${CMAKE_SOURCE_DIR}/host/settings.cpp
    ${CMAKE_SOURCE_DIR}/host/volume.cpp
    ${CMAKE_SOURCE_DIR}/support/wide_string.cpp)
  file(GLOB QUELMAR_ENROLL_PLATFORM_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/platform/lib/*.cpp)
  foreach(arch ${QUELMAR_IMAGE_ARCHES})
    quelmar_image(quelmar_enroll ${arch} QuelmarEnrollEntryPoint efi_application
      ${CMAKE_BINARY_DIR}/${arch}/QuelmarEnroll.efi
      SOURCES ${QUELMAR_ENROLL_SOURCES} ${QUELMAR_ENROLL_PLATFORM_SOURCES} ${QUELMAR_IMAGE_RUNTIME_SOURCES})
  endforeach()
endif()
