# Quillory's icons in the hicolor theme: the application's and the status item's.
# A build tree finds them in BUILD/icons (beside the executable), an installed Quillory
# in PREFIX/share/icons.
set(quillory_icons ${CMAKE_SOURCE_DIR}/data/icons)
file(GLOB_RECURSE quillory_icon_files CONFIGURE_DEPENDS ${quillory_icons}/*.svg)
set(quillory_built_icons)
foreach(icon ${quillory_icon_files})
  file(RELATIVE_PATH relative ${quillory_icons} ${icon})
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/icons/${relative}
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${icon} ${CMAKE_BINARY_DIR}/icons/${relative}
    DEPENDS ${icon})
  list(APPEND quillory_built_icons ${CMAKE_BINARY_DIR}/icons/${relative})
endforeach()
add_custom_target(quillory_icons ALL DEPENDS ${quillory_built_icons})
add_dependencies(quillory quillory_icons)
install(DIRECTORY ${quillory_icons}/hicolor DESTINATION share/icons)
