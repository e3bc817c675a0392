# `cmake --install BUILD --prefix PREFIX` lays out an installed (packaged) Quillory:
#   PREFIX/bin/quillory
#   PREFIX/share/quillory/web/apps/web/   the editor with its production dependencies only
#   PREFIX/share/quillory/node            a link to the system's Node.js
#   PREFIX/libexec/quillory/install-update what the updater runs as root through pkexec
# The executable finds share/quillory from its own path (bin/../share/quillory); a build
# tree has no such directory and is a development build.
set(QUILLORY_SHARE_DIR share/quillory)

install(TARGETS quillory RUNTIME DESTINATION bin)
install(PROGRAMS ${CMAKE_SOURCE_DIR}/data/libexec/install-update DESTINATION libexec/quillory)

# What the desktop needs to list and start Quillory: its desktop entry, its AppStream
# description (the icons are installed with the others).
string(TIMESTAMP QUILLORY_RELEASE_DATE "%Y-%m-%d" UTC)
configure_file(${CMAKE_SOURCE_DIR}/data/dev.brevant.quillory.metainfo.xml
  ${CMAKE_BINARY_DIR}/data/dev.brevant.quillory.metainfo.xml @ONLY)
install(FILES ${CMAKE_SOURCE_DIR}/data/dev.brevant.quillory.desktop DESTINATION share/applications)
install(FILES ${CMAKE_BINARY_DIR}/data/dev.brevant.quillory.metainfo.xml DESTINATION share/metainfo)
# Started with the session, in the panel without a window; a person turns it off in the
# session's settings (which write a hidden copy under ~/.config/autostart). Only a system
# install (the package) has /etc: an install into a home prefix has no autostart entry.
install(CODE "set(quillory_autostart \"${CMAKE_SOURCE_DIR}/data/dev.brevant.quillory-autostart.desktop\")")
install(CODE [[
  if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
    # file(INSTALL) puts DESTDIR (the package's staging root) in front by itself.
    file(INSTALL "${quillory_autostart}" DESTINATION /etc/xdg/autostart RENAME dev.brevant.quillory.desktop)
  endif()
]])

set(web_workspace ${CMAKE_SOURCE_DIR}/web)
if(EXISTS ${web_workspace}/apps/web/server.js)
  find_program(QUILLORY_NODE_EXECUTABLE NAMES node nodejs DOC "the Node.js the installed editor runs on")
  find_program(QUILLORY_PNPM_EXECUTABLE pnpm DOC "pnpm, to lay out the editor with its production dependencies")
  if(NOT QUILLORY_NODE_EXECUTABLE OR NOT QUILLORY_PNPM_EXECUTABLE)
    message(WARNING "node or pnpm not found: `cmake --install` will not lay out the editor (run scripts/bootstrap)")
    return()
  endif()
  execute_process(COMMAND ${QUILLORY_NODE_EXECUTABLE} -p "process.versions.node"
    OUTPUT_VARIABLE node_version OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE node_rc)
  if(NOT node_rc EQUAL 0 OR node_version VERSION_LESS 20)
    message(WARNING "${QUILLORY_NODE_EXECUTABLE} is Node.js ${node_version}; the editor needs 20 or later (run scripts/bootstrap)")
  endif()

  # `pnpm deploy` copies the files the package names and its production dependencies,
  # resolved from the store bootstrap filled (no network). The hoisted layout gives real
  # folders: the workspace's own node_modules are links into web/node_modules/.pnpm,
  # which a copy into the prefix would leave dangling.
  install(CODE "set(quillory_node \"${QUILLORY_NODE_EXECUTABLE}\")
    set(quillory_pnpm \"${QUILLORY_PNPM_EXECUTABLE}\")
    set(quillory_share \"${QUILLORY_SHARE_DIR}\")
    set(quillory_workspace \"${web_workspace}\")
    set(quillory_staging \"${CMAKE_BINARY_DIR}/web-deploy\")")
  install(CODE [[
    # file(INSTALL) puts DESTDIR (the package's staging root) in front by itself; the
    # other file() calls need it spelled out.
    set(res "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${quillory_share}")
    # A system install (the package) runs on Debian's Node.js, whatever built it. The link
    # is relative, as links inside /usr are: cpack sizes the package by what its links
    # point at, and one to /usr/bin/node made the package claim Node.js's 95 MB.
    if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
      file(RELATIVE_PATH quillory_node "${CMAKE_INSTALL_PREFIX}/${quillory_share}" /usr/bin/node)
    endif()
    file(REMOVE_RECURSE "${quillory_staging}")
    message(STATUS "The editor with its production dependencies: pnpm deploy --prod ${quillory_staging}")
    execute_process(
      COMMAND "${quillory_pnpm}" --filter @quillory/web deploy --prod --offline
              --config.node-linker=hoisted --loglevel=error "${quillory_staging}"
      WORKING_DIRECTORY "${quillory_workspace}" RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "pnpm deploy of the editor failed (run scripts/bootstrap, then install again)")
    endif()
    # What an earlier install left would otherwise be served next to the new files.
    file(REMOVE_RECURSE "${res}/web/apps/web")
    # pnpm's own bookkeeping describes the staging folder, not the installed one.
    file(INSTALL "${quillory_staging}/" DESTINATION "${CMAKE_INSTALL_PREFIX}/${quillory_share}/web/apps/web"
      USE_SOURCE_PERMISSIONS
      REGEX "/node_modules/(\\.pnpm|\\.modules\\.yaml|\\.pnpm-workspace-state[^/]*)$" EXCLUDE)
    message(STATUS "Linking: ${res}/node -> ${quillory_node}")
    file(REMOVE "${res}/node")
    file(CREATE_LINK "${quillory_node}" "${res}/node" SYMBOLIC)
  ]])
endif()
