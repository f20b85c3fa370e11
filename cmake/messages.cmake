# The message file ships beside the module: copy it next to the host-built module and,
# when they are built, next to each architecture's firmware images.
set(QUELMAR_MESSAGE_FILE ${CMAKE_SOURCE_DIR}/messages/quelmar.msg.xml)
configure_file(${QUELMAR_MESSAGE_FILE} ${CMAKE_BINARY_DIR}/quelmar.msg.xml COPYONLY)
if(QUELMAR_IMAGES)
  foreach(arch ${QUELMAR_IMAGE_ARCHES})
    configure_file(${QUELMAR_MESSAGE_FILE} ${CMAKE_BINARY_DIR}/${arch}/quelmar.msg.xml COPYONLY)
  endforeach()
endif()
