# Helpers that keep the per-folder layout of src/ and tests/ the build's layout too,
# so adding a file never means editing a list.

# q_<name> from src/<name>/*.cpp (a header-only folder gives an INTERFACE library).
function(quillory_logic_library name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/${name}/*.cpp)
  list(FILTER sources EXCLUDE REGEX "/main\\.cpp$")  # the executable's own
  if(sources)
    add_library(q_${name} STATIC ${sources})
    target_link_libraries(q_${name} PUBLIC ${ARG_DEPS})
  else()
    add_library(q_${name} INTERFACE)
    target_link_libraries(q_${name} INTERFACE ${ARG_DEPS})
  endif()
endfunction()

# unit_<folder> from tests/unit/<folder>/*.cpp, each labelled "unit".
function(quillory_unit_tests)
  include(GoogleTest)
  file(GLOB dirs LIST_DIRECTORIES true ${CMAKE_SOURCE_DIR}/tests/unit/*)
  foreach(dir ${dirs})
    if(IS_DIRECTORY ${dir})
      get_filename_component(name ${dir} NAME)
      file(GLOB sources CONFIGURE_DEPENDS ${dir}/*.cpp)
      if(sources)
        add_executable(unit_${name} ${sources})
        target_link_libraries(unit_${name} PRIVATE q_fakes q_app GTest::gtest_main GTest::gmock)
        # Fixture files shared with the editor's tests are read from the source tree.
        target_compile_definitions(unit_${name} PRIVATE QUILLORY_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
        gtest_discover_tests(unit_${name} TEST_PREFIX "unit.${name}." PROPERTIES LABELS unit
          DISCOVERY_TIMEOUT 60)
      endif()
    endif()
  endforeach()
endfunction()

# integration_<stem> from tests/integration/<stem>_test.cpp: each runs whole inside its own
# virtual session (Xvfb, window manager, D-Bus, accessibility bus, PulseAudio), or for a
# wayland_<name> stem its own Wayland session (GNOME headless, PipeWire, the portals).
function(quillory_integration_tests)
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/integration/*_test.cpp)
  file(GLOB support CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/integration/support/*.cpp)
  if(support)
    add_library(q_integration_support STATIC ${support})
    target_link_libraries(q_integration_support PUBLIC q_linux q_app GTest::gtest)
    target_include_directories(q_integration_support PUBLIC ${CMAKE_SOURCE_DIR}/tests)
  endif()
  foreach(src ${sources})
    get_filename_component(stem ${src} NAME_WE)
    string(REGEX REPLACE "_test$" "" stem ${stem})
    add_executable(integration_${stem} ${src})
    target_link_libraries(integration_${stem} PRIVATE q_linux q_app GTest::gtest_main GTest::gmock)
    if(support)
      target_link_libraries(integration_${stem} PRIVATE q_integration_support)
    endif()
    target_include_directories(integration_${stem} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
    target_compile_definitions(integration_${stem} PRIVATE
      QUILLORY_BINARY="$<TARGET_FILE:quillory>" QUILLORY_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
      QUILLORY_BUILD_DIR="${CMAKE_BINARY_DIR}")
    add_dependencies(integration_${stem} quillory)
    # wayland_* tests run on a headless GNOME Wayland desktop, the rest on Xvfb.
    set(session virtual-session)
    if(stem MATCHES "^wayland_")
      set(session wayland-session)
    endif()
    add_test(NAME integration.${stem}
      COMMAND ${CMAKE_SOURCE_DIR}/scripts/${session} -- $<TARGET_FILE:integration_${stem}>)
    set_tests_properties(integration.${stem} PROPERTIES LABELS integration TIMEOUT 600)
  endforeach()
  # Sound against picture is a measurement: another test sharing a two-core machine with it
  # delays single frames and so moves a pair by several frames.
  if(TEST integration.sync)
    set_tests_properties(integration.sync PROPERTIES RUN_SERIAL TRUE)
  endif()
  # Test applications of our own (a real accessible GTK application, ...).
  if(EXISTS ${CMAKE_SOURCE_DIR}/tests/integration/apps/CMakeLists.txt)
    add_subdirectory(${CMAKE_SOURCE_DIR}/tests/integration/apps ${CMAKE_BINARY_DIR}/tests/integration/apps)
  endif()
endfunction()
