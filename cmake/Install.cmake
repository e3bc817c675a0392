# `cmake --install BUILD --prefix PREFIX` lays out an installed (packaged) Quillory:
#   PREFIX/bin/quillory
#   PREFIX/share/quillory/web/apps/web/   the editor with its production dependencies only
#   PREFIX/share/quillory/node            a link to the system's Node.js
# The executable finds share/quillory from its own path (bin/../share/quillory); a build
# tree has no such directory and is a development build.
set(QUILLORY_SHARE_DIR share/quillory)

install(TARGETS quillory RUNTIME DESTINATION bin)

set(web_source ${CMAKE_SOURCE_DIR}/web/apps/web)
if(EXISTS ${web_source}/server.js)
  find_program(QUILLORY_NODE_EXECUTABLE NAMES node nodejs DOC "the Node.js the installed editor runs on")
  find_program(QUILLORY_NPM_EXECUTABLE npm DOC "npm, to drop the editor's development dependencies")
  if(NOT QUILLORY_NODE_EXECUTABLE OR NOT QUILLORY_NPM_EXECUTABLE)
    message(WARNING "node or npm not found: `cmake --install` will not lay out the editor (run scripts/bootstrap)")
    return()
  endif()

  # The editor's own tests and development leftovers stay behind; node_modules is copied as
  # bootstrap left it and pruned below, which needs no network.
  install(DIRECTORY ${web_source}/ DESTINATION ${QUILLORY_SHARE_DIR}/web/apps/web USE_SOURCE_PERMISSIONS
    REGEX "^${web_source}/(test|test-results|playwright-report|\\.cache)$" EXCLUDE
    REGEX "^${web_source}/node_modules/\\.bootstrap-stamp$" EXCLUDE)

  install(CODE "set(quillory_node \"${QUILLORY_NODE_EXECUTABLE}\")\nset(quillory_npm \"${QUILLORY_NPM_EXECUTABLE}\")\nset(quillory_share \"${QUILLORY_SHARE_DIR}\")")
  install(CODE [[
    set(res "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${quillory_share}")
    set(web "${res}/web/apps/web")
    if(EXISTS "${web}/node_modules")
      set(npm_args prune --omit=dev --offline)
    elseif(EXISTS "${web}/package-lock.json")
      set(npm_args ci --omit=dev)
    endif()
    if(npm_args)
      string(JOIN " " npm_text ${npm_args})
      message(STATUS "The editor's production dependencies: npm ${npm_text}")
      execute_process(COMMAND "${quillory_npm}" ${npm_args} --no-audit --no-fund --loglevel=error
        WORKING_DIRECTORY "${web}" RESULT_VARIABLE rc)
      if(NOT rc EQUAL 0)
        message(FATAL_ERROR "npm ${npm_text} failed in ${web}")
      endif()
    endif()
    message(STATUS "Linking: ${res}/node -> ${quillory_node}")
    file(REMOVE "${res}/node")
    file(CREATE_LINK "${quillory_node}" "${res}/node" SYMBOLIC)
  ]])
endif()
